/*
 * Gives the current time and the zone offsets for UTC or local instants, using the C library's
 * zone rules.
 */
#include "host/calendar.h"

#include <chrono>

#include "host/clock.h"

namespace host {

int64_t WallClockSeconds()
{
    if (IsVirtualClock())
        return kVirtualWallClockStart + TickCount() / 1000;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int32_t UtcOffsetAt(int64_t utcSeconds)
{
    const time_t t = static_cast<time_t>(utcSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

int32_t UtcOffsetOfLocal(int64_t localSeconds)
{
    const time_t asUtc = static_cast<time_t>(localSeconds);
    std::tm fields{};
    if (!gmtime_r(&asUtc, &fields))
        return 0;
    // A negative flag makes mktime work out daylight time itself.
    fields.tm_isdst = -1;
    const time_t utc = mktime(&fields);
    // mktime reports failure as -1, which is also a valid second; on that value the offset is
    // looked up as if the input were UTC.
    if (utc == static_cast<time_t>(-1) && localSeconds != -1)
        return UtcOffsetAt(localSeconds);
    return static_cast<int32_t>(localSeconds - static_cast<int64_t>(utc));
}

}  // namespace host
