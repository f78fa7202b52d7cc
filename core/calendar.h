#pragma once

// The engine's calendar: the current time as seconds since 1970, local broken-down time to
// seconds with normalisation of out-of-range fields, and the time-zone bias both use. The
// zone rules are the operating system's.

#include <cstdint>
#include <ctime>

// A calendar date in the platform's record form (month 1-12, weekday 0 = Sunday).
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// The two failure values of the calendar functions.
constexpr int64_t kTimeInvalid = 4294967295;  // conversion failure, years before 1970
constexpr int64_t kTimeOverflow = -1;

// The current time; also stored at out when out is not null.
int64_t GetTimeNow(int64_t* out);

// Seconds since 1970 of a UTC date; kTimeInvalid when the fields do not form a valid date
// (month 1-12, the month's days, hours below 24, minutes and seconds below 60, milliseconds
// below 1000, years 1601 and later).
int64_t SystemTimeToSeconds(const SystemTime& utc);

// Seconds since 1970 UTC of a local broken-down time. The fields are normalised in place
// (seconds into minutes, ... , days into months and years) and the day of the year and the
// weekday are set. kTimeInvalid for years before 1970 (fields still normalised);
// kTimeOverflow when the result leaves 0 .. 2^31 - 1.
int64_t MakeTime(std::tm& local);

// |a - b|.
double TimeDiffAbs(int64_t a, int64_t b);

// Sets the process-wide bias (seconds to add to a local time to get UTC) for a UTC date.
void InitTimeZone(const SystemTime& utc);
int32_t GetTimeZoneBias();

// Year + 1900, month + 1, the other fields as they are, milliseconds 0.
void TmToSystemTime(const std::tm& tm, SystemTime& out);
