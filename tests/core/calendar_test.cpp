/*
 * Checks the conversion between calendar fields and seconds since 1970, including out-of-range
 * fields, time zones and the limits of the result. MakeTime both returns the seconds and rewrites
 * its argument in normal form, so the tests look at each. The zone comes from the process-wide TZ
 * setting, and the bias read by GetTimeZoneBias is left behind by the latest conversion or
 * InitTimeZone, so it must be read right after the call it belongs to. The last test switches the
 * process to a virtual clock and back.
 */
#include "core/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/clock.h"

namespace {

// Pins the process time zone for one test and restores it after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer be valid after setenv.
        if (old)
            old_ = old;
        setenv("TZ", zone, 1);
        // setenv changes just the environment; tzset makes the C library read the zone from it
        // again.
        tzset();
    }
    // Guards may nest: the inner one is destroyed first and puts back the outer one's zone, then
    // the outer one restores the original.
    ~ZoneGuard()
    {
        // An unset TZ is put back as unset, since an empty value is a setting of its own.
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// Takes a full year but a month counted from 0, as std::tm does. Values out of range pass through
// unchanged for MakeTime to carry, and tm_isdst stays 0.
std::tm Tm(int year, int month0, int mday, int hour, int min, int sec)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month0;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

struct Fields {
    int year, month0, mday, hour, min, sec;
};

TEST(MakeTime, NormalisesFields)
{
    ZoneGuard zone("UTC0");
    struct Case {
        const char* what;
        std::tm in;
        Fields out;
        int yday;
    };
    // Excess carries into the next larger field. Month 13 of 2010 is one year and month 1, so
    // February 2011 with day-of-year 31; -90 minutes at midnight on 1 January gives 22:30 the day
    // before. A day-of-year of -1 is not compared.
    const Case cases[] = {
        {"24 hours past 31 Jan", Tm(2011, 0, 31, 12 + 24, 0, 0), {2011, 1, 1, 12, 0, 0}, 31},
        {"month 13", Tm(2010, 13, 1, 0, 0, 0), {2011, 1, 1, 0, 0, 0}, 31},
        {"month -1", Tm(2011, -1, 1, 0, 0, 0), {2010, 11, 1, 0, 0, 0}, 334},
        {"day 0", Tm(2011, 0, 0, 0, 0, 0), {2010, 11, 31, 0, 0, 0}, 364},
        {"day -1", Tm(2011, 0, -1, 0, 0, 0), {2010, 11, 30, 0, 0, 0}, 363},
        {"60 seconds", Tm(2011, 5, 1, 10, 0, 60), {2011, 5, 1, 10, 1, 0}, 151},
        {"-1 seconds", Tm(2011, 5, 1, 10, 0, -1), {2011, 5, 1, 9, 59, 59}, 151},
        {"29 Feb 2000", Tm(2000, 1, 29, 0, 0, 0), {2000, 1, 29, 0, 0, 0}, 59},
        {"29 Feb 2012", Tm(2012, 1, 29, 0, 0, 0), {2012, 1, 29, 0, 0, 0}, 59},
        {"29 Feb 2011", Tm(2011, 1, 29, 0, 0, 0), {2011, 2, 1, 0, 0, 0}, 59},
        {"-90 minutes", Tm(2011, 0, 1, 0, -90, 0), {2010, 11, 31, 22, 30, 0}, 364},
        {"a million days", Tm(1970, 0, 1000001, 0, 0, 0), {4707, 10, 29, 0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        std::tm t = c.in;
        MakeTime(t);
        const Fields got{t.tm_year + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
        EXPECT_EQ(got.year, c.out.year) << c.what;
        EXPECT_EQ(got.month0, c.out.month0) << c.what;
        EXPECT_EQ(got.mday, c.out.mday) << c.what;
        EXPECT_EQ(got.hour, c.out.hour) << c.what;
        EXPECT_EQ(got.min, c.out.min) << c.what;
        EXPECT_EQ(got.sec, c.out.sec) << c.what;
        if (c.yday >= 0) {
            EXPECT_EQ(t.tm_yday, c.yday) << c.what;
        }
    }
    // 2100 divides by 100 but not by 400, so it is no leap year and 29 February becomes 1 March.
    // The fields are normalised even though the result is the overflow value.
    std::tm leap2100 = Tm(2100, 1, 29, 0, 0, 0);
    EXPECT_EQ(MakeTime(leap2100), kTimeOverflow);  // beyond 2^31 - 1 seconds
    EXPECT_EQ(leap2100.tm_mon, 2);
    EXPECT_EQ(leap2100.tm_mday, 1);
}

TEST(MakeTime, ResultsAndFailureValues)
{
    ZoneGuard zone("UTC0");
    struct Case {
        std::tm in;
        int64_t result;
        int wday;  // -1: not checked
    };
    // The rows sit on both sides of each limit: 03:14:07 on 19 January 2038 is 2^31 - 1 and one
    // second more overflows. INT32_MAX seconds fit from 1 January 1970 but not from a day later.
    // The rows with extreme fields would overflow 32-bit sums on the way.
    const Case cases[] = {
        {Tm(1970, 0, 1, 0, 0, 0), 0, 4},
        {Tm(1969, 11, 31, 0, 0, 0), kTimeInvalid, -1},
        {Tm(2011, 1, 1, 12, 0, 0), 1296561600, 2},
        {Tm(2038, 0, 19, 3, 14, 7), 2147483647, 2},
        {Tm(2038, 0, 19, 3, 14, 8), kTimeOverflow, -1},
        {Tm(1970, 0, 1, 0, 0, INT32_MAX), INT32_MAX, -1},
        {Tm(1970, 0, 2, 0, 0, INT32_MAX), kTimeOverflow, -1},
        {Tm(1970, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), kTimeOverflow, -1},
        {Tm(1970, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN), kTimeInvalid, -1},
        // the month's whole years carry past the year field's own range
        {Tm(INT32_MAX, INT32_MAX, 1, 0, 0, 0), kTimeOverflow, -1},
        {Tm(INT32_MIN + 1900, INT32_MIN, 1, 0, 0, 0), kTimeOverflow, -1},
    };
    for (const Case& c : cases) {
        std::tm t = c.in;
        EXPECT_EQ(MakeTime(t), c.result) << c.in.tm_year << " " << c.in.tm_sec;
        if (c.wday >= 0) {
            EXPECT_EQ(t.tm_wday, c.wday);
        }
    }
    EXPECT_EQ(GetTimeZoneBias(), 0);
}

TEST(MakeTime, FollowsTheZoneRulesOfTheSystem)
{
    // Central Europe: daylight time from the last Sunday of March to the last Sunday of
    // October. 10 March lies before the change although the rule's day number (5) is lower.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        std::tm local;
        int64_t utc;
        // Seconds to add to local time to get UTC, so it is negative east of Greenwich: noon at
        // UTC+1 is 11:00 UTC, a bias of -3600.
        int32_t bias;
    };
    const Case cases[] = {
        {Tm(2011, 0, 15, 12, 0, 0), 1295089200, -3600},
        {Tm(2011, 6, 1, 12, 0, 0), 1309514400, -7200},
        {Tm(2011, 2, 26, 12, 0, 0), 1301137200, -3600},  // Saturday before the change
        {Tm(2011, 2, 28, 12, 0, 0), 1301306400, -7200},  // Monday after it
    };
    // tm_isdst is 0 in each row, yet the summer rows expect daylight time, so the zone's rules
    // decide and not the flag passed in.
    for (const Case& c : cases) {
        std::tm t = c.local;
        EXPECT_EQ(MakeTime(t), c.utc) << t.tm_mon << "/" << t.tm_mday;
        EXPECT_EQ(GetTimeZoneBias(), c.bias);
    }
    // West of Greenwich the bias is positive.
    ZoneGuard west("EST5EDT,M3.2.0,M11.1.0");
    std::tm t = Tm(2011, 6, 1, 12, 0, 0);
    EXPECT_EQ(MakeTime(t), 1309536000);
    EXPECT_EQ(GetTimeZoneBias(), 4 * 3600);
    SystemTime winter;
    winter.year = 2011;
    winter.month = 1;
    winter.day = 15;
    // Sets the bias from a date alone, replacing the four hours left by the July conversion.
    // SystemTime counts months from 1, so this is January.
    InitTimeZone(winter);
    EXPECT_EQ(GetTimeZoneBias(), 5 * 3600);
}

TEST(Calendar, SystemTimeAndDifferences)
{
    SystemTime t;
    t.year = 2011;
    t.month = 2;
    t.day = 1;
    t.hour = 12;
    EXPECT_EQ(SystemTimeToSeconds(t), 1296561600);
    // 2011 has no 29 February. This conversion rejects such a date, whereas MakeTime would carry
    // it to 1 March.
    t.day = 29;
    EXPECT_EQ(SystemTimeToSeconds(t), kTimeInvalid);
    t.day = 1;
    t.month = 13;
    EXPECT_EQ(SystemTimeToSeconds(t), kTimeInvalid);

    std::tm tm = Tm(2011, 4, 6, 7, 8, 9);
    tm.tm_wday = 5;
    SystemTime s;
    TmToSystemTime(tm, s);
    EXPECT_EQ(s.year, 2011);
    EXPECT_EQ(s.month, 5);
    EXPECT_EQ(s.day, 6);
    EXPECT_EQ(s.dayOfWeek, 5);
    EXPECT_EQ(s.second, 9);
    EXPECT_EQ(s.milliseconds, 0);

    EXPECT_EQ(TimeDiffAbs(5, 12), 7.0);
    EXPECT_EQ(TimeDiffAbs(12, 5), 7.0);
    // INT64_MIN / 2 is -2^62, so the difference still fits in int64_t, and a power of two is exact
    // as a double.
    EXPECT_EQ(TimeDiffAbs(INT64_MIN / 2, 0), static_cast<double>(-(INT64_MIN / 2)));
}

TEST(Calendar, NowFromTheWallOrTheVirtualClock)
{
    int64_t stored = 0;
    const int64_t now = GetTimeNow(&stored);
    EXPECT_EQ(stored, now);
    EXPECT_GT(now, 1600000000);
    // At least, not equal: the second may change between the two calls.
    EXPECT_GE(GetTimeNow(nullptr), now);

    host::UseVirtualClock(0);
    EXPECT_EQ(GetTimeNow(nullptr), 1293840000);  // 2011-01-01 00:00 UTC
    // The argument is in milliseconds: 5000 moves the virtual clock on by 5 seconds.
    host::Sleep(5000);
    EXPECT_EQ(GetTimeNow(nullptr), 1293840005);
    // The clock choice is shared by the process, so it is put back for the tests that follow.
    host::UseRealClock();
}

}  // namespace
