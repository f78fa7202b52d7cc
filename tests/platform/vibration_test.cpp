// Vibration: the gates, the motor's on and off times (a new request replaces the running one's
// end), and what the motor costs: at most one thread whatever a package asks for, none on the
// virtual clock, and none left when the engine's vibrator goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "host/clock.h"
#include "host/phone_vibration.h"
#include "platform/vibration.h"
#include "tests/support/wait_until.h"

namespace {

class AllowedVibrator : public Vibrator {
public:
    AllowedVibrator() : Vibrator(nullptr) {}

protected:
    bool IsAllowed() const override { return true; }
};

size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

using Events = std::vector<std::pair<uint32_t, bool>>;

Events Recorded()
{
    Events out;
    for (const host::VibrationEvent& e : host::TheVibrationMotor().Events())
        out.emplace_back(e.timeMs, e.on);
    return out;
}

class Vibration : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        host::TheVibrationMotor().Stop();
        host::TheVibrationMotor().ClearEvents();
        host::UseRealClock();
    }
    static void Restart()
    {
        host::TheVibrationMotor().Stop();
        host::TheVibrationMotor().ClearEvents();
        host::UseVirtualClock(1000);
    }
};

// On the virtual clock the motor stops exactly at the end in engine time, at the clock step
// that passes it, with no thread waiting for it.
TEST_F(Vibration, ANewRequestReplacesTheRunningOnesEnd)
{
    struct Request {
        uint32_t afterMs;  // the clock moves this far first
        uint32_t durationMs;
    };
    struct Case {
        const char* what;
        std::vector<Request> requests;
        Events recorded;
    };
    const Case cases[] = {
        {"one of 500 ms", {{0, 500}}, {{1000, true}, {1500, false}}},
        {"a longer one 100 ms later ends at its own end", {{0, 500}, {100, 1000}}, {{1000, true}, {2100, false}}},
        {"a shorter one 100 ms later ends the running one", {{0, 1000}, {100, 200}}, {{1000, true}, {1300, false}}},
        {"0 ms: on and off at once", {{0, 0}}, {{1000, true}, {1000, false}}},
        {"0 ms while one runs stops it", {{0, 500}, {100, 0}}, {{1000, true}, {1100, false}}},
        {"one after another", {{0, 100}, {200, 100}}, {{1000, true}, {1100, false}, {1200, true}, {1300, false}}},
    };
    AllowedVibrator v;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        for (const Request& r : c.requests) {
            host::AdvanceVirtualClock(r.afterMs);
            v.Vibrate(7, r.durationMs);
        }
        host::AdvanceVirtualClock(5000);
        EXPECT_EQ(Recorded(), c.recorded);
        EXPECT_FALSE(host::TheVibrationMotor().IsOn());
    }
}

TEST_F(Vibration, OnWhileTheFramesGoOnThenOff)
{
    AllowedVibrator v;
    v.Vibrate(0, 500);
    EXPECT_TRUE(host::TheVibrationMotor().IsOn());  // at once, and the call returned
    host::Sleep(400);
    EXPECT_TRUE(host::TheVibrationMotor().IsOn());
    host::Sleep(100);
    EXPECT_FALSE(host::TheVibrationMotor().IsOn());
    EXPECT_EQ(Recorded(), (Events{{1000, true}, {1500, false}}));
}

TEST_F(Vibration, GatesStopRequests)
{
    AllowedVibrator disabled;
    disabled.SetEnabled(0);
    disabled.Vibrate(0, 500);
    Vibrator noSettings(nullptr);  // no owner: the settings allow nothing
    noSettings.Vibrate(0, 500);
    EXPECT_FALSE(host::TheVibrationMotor().IsOn());
    EXPECT_TRUE(Recorded().empty());

    disabled.SetEnabled(1);
    disabled.Vibrate(0, 10);
    host::AdvanceVirtualClock(10);
    EXPECT_EQ(Recorded(), (Events{{1000, true}, {1010, false}}));
}

// A package that asks for a long vibration 100 times a frame: one thread at most on the real
// clock, and none on the virtual clock, so nothing there can poll. The engine's end (its vibrator
// goes) stops the running vibration and the motor's thread.
TEST_F(Vibration, AFloodOfRequestsTakesAtMostOneThreadUntilTheEngineEnds)
{
    for (const bool virtualClock : {true, false}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "real clock");
        if (!virtualClock)
            host::UseRealClock();
        const size_t before = ThreadCount();
        {
            AllowedVibrator v;
            for (int frame = 0; frame < 100; ++frame) {
                for (int i = 0; i < 100; ++i)
                    v.Vibrate(0, 30000);
                host::Sleep(1);
            }
            EXPECT_LE(ThreadCount(), before + (virtualClock ? 0 : 1));
            EXPECT_TRUE(host::TheVibrationMotor().IsOn());
        }
        EXPECT_FALSE(host::TheVibrationMotor().IsOn());
        EXPECT_LE(ThreadCount(), before);
        const Events recorded = Recorded();
        ASSERT_EQ(recorded.size(), 2u) << "one vibration, its end moved on, then stopped";
        EXPECT_FALSE(recorded[1].second);
        host::TheVibrationMotor().ClearEvents();
    }
}

TEST(VibrationRealClock, EndsOnItsOwnAndANewRequestMovesTheEnd)
{
    host::UseRealClock();
    host::VibrationMotor& motor = host::TheVibrationMotor();
    motor.ClearEvents();
    motor.Vibrate(60000);
    motor.Vibrate(30);  // the running minute ends 30 ms from now
    EXPECT_TRUE(motor.IsOn());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !motor.IsOn(); }));
    const auto ev = motor.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_TRUE(ev[0].on);
    EXPECT_FALSE(ev[1].on);
    EXPECT_GE(ev[1].timeMs - ev[0].timeMs, 30u);
    EXPECT_LT(ev[1].timeMs - ev[0].timeMs, 60000u);
    motor.Stop();
    motor.ClearEvents();
}

}  // namespace
