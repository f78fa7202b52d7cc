// The UTC time of day and date, milliseconds since the engine started and the seconds of a year.
#include <chrono>

#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

struct UtcTime {
    int32_t year, month, day, hour, minute, second;
};

// Rounds down to the day, not toward zero, so that times before 1970 split correctly: -1 gives
// 1969-12-31 23:59:59.
UtcTime BreakDown(int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    return {static_cast<int32_t>(date.year()), static_cast<int32_t>(static_cast<unsigned>(date.month())),
            static_cast<int32_t>(static_cast<unsigned>(date.day())), static_cast<int32_t>(time.hours().count()),
            static_cast<int32_t>(time.minutes().count()), static_cast<int32_t>(time.seconds().count())};
}

// Packs the hour into bits 0 to 7, the minute into 8 to 15 and the second into 16 to 23: 13:05:09
// is pushed as 0x09050D.
bool GetTimeOfDay(CVMThread& t)
{
    const UtcTime u = BreakDown(t.Host().UtcSeconds());
    t.Push((u.hour & 255) | (u.minute & 255) << 8 | (u.second & 255) << 16);
    return false;
}

bool GetDate(CVMThread& t)
{
    const UtcTime u = BreakDown(t.Host().UtcSeconds());
    // The year takes the low 16 bits, then month and day one byte each: 2024-03-15 becomes
    // 0x0F0307E8.
    const uint32_t packed = static_cast<uint32_t>(u.year & 65535) | static_cast<uint32_t>(u.month & 255) << 16 |
                            static_cast<uint32_t>(u.day & 255) << 24;
    t.Push(static_cast<int32_t>(packed));
    return false;
}

bool GetMillis(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    // The difference is kept modulo 2^32, so a script sees a negative number once 2^31
    // milliseconds, about 24.8 days, have passed.
    const uint32_t now = scene ? scene->services.GetTickCount() - scene->services.GetTimeBase() : 0;
    t.Push(static_cast<int32_t>(now));
    return false;
}

bool SecondsSinceYearStart(CVMThread& t)
{
    const auto [year] = PopArguments<1>(t);
    if (year < 1970) {
        t.Push(0);
        return false;
    }
    const int64_t n = int64_t{year} - 1970;
    // The runtime's own leap-day count, not the Gregorian one (0 for 1973, 14 for 2032).
    const int64_t leapDays = n / 4 - (n + 65) / 127 + n / 400;
    // Each counted leap day turns one 365-day year into a 366-day one. For 2024, n is 54 and
    // leapDays 13, so the start is 13 * 366 + 41 * 365 = 19723 days.
    const int64_t start = leapDays * 86400 * 366 + (n - leapDays) * 86400 * 365;
    const uint32_t now = static_cast<uint32_t>(t.Host().UtcSeconds());
    // Both sides are cut to 32 bits before subtracting; a year that has not begun yet gives a
    // negative result.
    t.Push(static_cast<int32_t>(now - static_cast<uint32_t>(start)));
    return false;
}

}  // namespace

CORVELLO_NATIVE(getTimeOfDay, GetTimeOfDay)
CORVELLO_NATIVE(getDate, GetDate)
CORVELLO_NATIVE(getMillis, GetMillis)
CORVELLO_NATIVE(secondsSinceYearStart, SecondsSinceYearStart)
