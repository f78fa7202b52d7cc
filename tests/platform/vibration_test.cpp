// Vibration: the gates, and the motor's on and off times for single and overlapping requests.
#include <gtest/gtest.h>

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

class Vibration : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::UseVirtualClock(1000);
        host::TheVibrationMotor().ClearEvents();
    }
    void TearDown() override
    {
        WaitStill();
        host::UseRealClock();
    }
    static bool WaitStill()
    {
        // The motor's thread stops it in real time.
        return testsupport::WaitUntil([] { return !host::TheVibrationMotor().IsOn(); });
    }
};

using Events = std::vector<std::pair<uint32_t, bool>>;

Events Recorded()
{
    Events out;
    for (const host::VibrationEvent& e : host::TheVibrationMotor().Events())
        out.emplace_back(e.timeMs, e.on);
    return out;
}

TEST_F(Vibration, OverlappingRequestsEndWithTheLast)
{
    AllowedVibrator v;
    v.Vibrate(0, 500);
    EXPECT_TRUE(host::TheVibrationMotor().IsOn());  // on at once, while the frames go on
    host::AdvanceVirtualClock(100);
    v.Vibrate(0, 1000);
    host::AdvanceVirtualClock(2000);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Recorded(), (Events{{1000, true}, {2100, false}}));
}

TEST_F(Vibration, SingleAndZeroLength)
{
    AllowedVibrator v;
    v.Vibrate(7, 500);
    host::AdvanceVirtualClock(600);
    ASSERT_TRUE(WaitStill());
    v.Vibrate(0, 0);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Recorded(), (Events{{1000, true}, {1500, false}, {1600, true}, {1600, false}}));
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
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Recorded().size(), 2u);
}

TEST(VibrationRealClock, ThreadBodyLastsTheDuration)
{
    host::UseRealClock();
    host::TheVibrationMotor().ClearEvents();
    EXPECT_EQ(VibratorThread(20), 20u);
    auto ev = host::TheVibrationMotor().Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_TRUE(ev[0].on);
    EXPECT_FALSE(ev[1].on);
    EXPECT_GE(ev[1].timeMs - ev[0].timeMs, 20u);
}

}  // namespace
