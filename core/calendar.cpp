/*
 * Converts calendar fields to seconds since 1970 with its own day arithmetic and asks the host
 * only for the wall clock and the zone offset. DaysFromCivil supplies the day counts, and
 * MonthLength serves both validation and normalisation. The shared state is gBias, the negated
 * host offset: GetTimeNow, InitTimeZone and MakeTime overwrite it, so GetTimeZoneBias reports
 * whichever stored last.
 */
#include "core/calendar.h"

#include <atomic>

#include "core/int_math.h"
#include "host/calendar.h"

namespace {

std::atomic<int32_t> gBias{0};

bool IsLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int MonthLength(int64_t year, int month0)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && IsLeap(year) ? 29 : kDays[month0];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month1, int day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month1 <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe
    // 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month1 + (month1 > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

int64_t SystemTimeToSeconds(const SystemTime& t)
{
    // The month is checked before MonthLength uses it as a table index.
    if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > MonthLength(t.year, t.month - 1) || t.hour > 23 || t.minute > 59 ||
        t.second > 59 || t.milliseconds > 999)
        return kTimeInvalid;
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

void InitTimeZone(const SystemTime& utc)
{
    const int64_t t = SystemTimeToSeconds(utc);
    if (t != kTimeInvalid)
        gBias.store(-host::UtcOffsetAt(t), std::memory_order_relaxed);
}

int32_t GetTimeZoneBias()
{
    return gBias.load(std::memory_order_relaxed);
}

int64_t GetTimeNow(int64_t* out)
{
    const int64_t t = host::WallClockSeconds();
    gBias.store(-host::UtcOffsetAt(t), std::memory_order_relaxed);
    if (out)
        *out = t;
    return t;
}

void TmToSystemTime(const std::tm& tm, SystemTime& out)
{
    out.year = static_cast<uint16_t>(tm.tm_year + 1900);
    out.month = static_cast<uint16_t>(tm.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out.day = static_cast<uint16_t>(tm.tm_mday);
    out.hour = static_cast<uint16_t>(tm.tm_hour);
    out.minute = static_cast<uint16_t>(tm.tm_min);
    out.second = static_cast<uint16_t>(tm.tm_sec);
    out.milliseconds = 0;
}

int64_t MakeTime(std::tm& local)
{
    // Carries in 64 bits, so no field overflows on the way.
    int64_t sec = local.tm_sec;
    int64_t min = local.tm_min + FloorDiv(sec, 60);
    sec -= FloorDiv(sec, 60) * 60;
    int64_t hour = local.tm_hour + FloorDiv(min, 60);
    min -= FloorDiv(min, 60) * 60;
    int64_t dayCarry = FloorDiv(hour, 24);
    hour -= dayCarry * 24;

    // Division truncates toward zero, so tm_mon -1 gives year carry 0 and month -1, which the
    // branch below turns into month 11 of the previous year.
    int64_t year = int64_t{local.tm_year} + local.tm_mon / 12;
    int month = local.tm_mon % 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }

    int64_t d = dayCarry + (int64_t{local.tm_mday} - 1);
    // Whole 400-year cycles first (146097 days each); then month by month.
    if (d < -146097 || d > 146097) {
        const int64_t cycles = d / 146097;
        d -= cycles * 146097;
        // A 400-year shift keeps the leap pattern, so the month lengths below stay right.
        year += cycles * 400;
    }
    while (d < 0) {
        if (--month < 0) {
            month = 11;
            --year;
        }
        d += MonthLength(year + 1900, month);
    }
    while (d >= MonthLength(year + 1900, month)) {
        d -= MonthLength(year + 1900, month);
        if (++month > 11) {
            month = 0;
            ++year;
        }
    }
    // Returns before any field is written, so the caller's tm is unchanged here.
    if (year < INT32_MIN || year > INT32_MAX)
        return kTimeOverflow;

    local.tm_sec = static_cast<int>(sec);
    local.tm_min = static_cast<int>(min);
    local.tm_hour = static_cast<int>(hour);
    local.tm_mday = static_cast<int>(d + 1);
    local.tm_mon = month;
    local.tm_year = static_cast<int>(year);
    // tm_yday, tm_wday and the bias keep their old values on this path.
    if (year < 70)
        return kTimeInvalid;

    const int64_t days = DaysFromCivil(year + 1900, month + 1, 1) -
                         DaysFromCivil(year + 1900, 1, 1) + d;
    const int64_t daysToYear = DaysFromCivil(year + 1900, 1, 1);
    local.tm_yday = static_cast<int>(days);
    // 1970-01-01 was a Thursday, weekday 4.
    local.tm_wday = static_cast<int>((daysToYear + days + 4) % 7);

    const int64_t seconds = (hour * 60 + min) * 60 + sec + (daysToYear + days) * 86400;
    if (year - 70 > 5883516 || seconds > INT32_MAX)
        return kTimeOverflow;
    // seconds still counts local time here; an offset of 3600 gives bias -3600, and adding it
    // yields UTC.
    const int32_t bias = -host::UtcOffsetOfLocal(seconds);
    gBias.store(bias, std::memory_order_relaxed);
    const int64_t result = seconds + bias;
    // Local 00:30 on 1970-01-01 at offset 3600 gives 1800 - 3600 = -1800, hence overflow.
    if (result < 0 || result > INT32_MAX)
        return kTimeOverflow;
    return result;
}

double TimeDiffAbs(int64_t a, int64_t b)
{
    return a > b ? static_cast<double>(a - b) : static_cast<double>(b - a);
}
