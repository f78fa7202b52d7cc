#include "platform/frame_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/clock.h"

namespace {

std::vector<uint32_t> frameStarts;
uint32_t frameLength = 0;

void Frame()
{
    frameStarts.push_back(host::TickCount());
    host::Sleep(frameLength);
}

class FrameTimerTest : public ::testing::Test {
protected:
    void SetUp() override { frameStarts.clear(); }
    void TearDown() override { host::UseRealClock(); }

    // Ticks the timer until `frames` frames ran (bounded, so a stuck timer fails the test).
    void RunFrames(FrameTimer& timer, size_t frames)
    {
        for (int turn = 0; turn < 10000 && frameStarts.size() < frames; ++turn)
            timer.Tick(&Frame);
    }
};

TEST_F(FrameTimerTest, FramesStartOneIntervalApartOrAtOnceAfterALongFrame)
{
    struct Case {
        uint32_t start;
        uint32_t interval;
        uint32_t length;
        uint32_t expectedGap;
    };
    const Case cases[] = {
        {5000, 40, 10, 40},          // a 10 ms frame: the loop sleeps 30 ms
        {5000, 40, 50, 50},          // a 50 ms frame: the next one runs without sleeping
        {5000, 40, 40, 40},          // exactly the interval
        {5000, 0, 7, 7},             // no interval: frame after frame
        {0xFFFFFF00u, 40, 10, 40},   // across the tick counter's wrap
        {0xFFFFFFF0u, 40, 50, 50},
        {0xFFFFFFFFu, 33, 1, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " interval " << c.interval << " frame " << c.length);
        frameStarts.clear();
        frameLength = c.length;
        host::UseVirtualClock(c.start);
        FrameTimer timer;
        timer.SetInterval(c.interval);
        timer.Resume();
        RunFrames(timer, 20);
        ASSERT_EQ(frameStarts.size(), 20u) << "the timer stopped running frames";
        EXPECT_EQ(frameStarts[0], c.start + c.interval) << "the first frame is due one interval after the resume";
        for (size_t i = 1; i < frameStarts.size(); ++i)
            EXPECT_EQ(frameStarts[i] - frameStarts[i - 1], c.expectedGap) << "frame " << i;
    }
}

TEST_F(FrameTimerTest, NeverSleepsPastTheDueTimeAcrossTheWrap)
{
    // Due just after the wrap while "now" is just before it: an unsigned comparison would
    // call the frame early or wait for 49 days.
    host::UseVirtualClock(0xFFFFFFFAu);
    frameLength = 0;
    FrameTimer timer;
    timer.SetInterval(16);
    timer.Resume();  // due at 10, after the wrap
    EXPECT_EQ(timer.GetNextDue(), 10u);
    timer.Tick(&Frame);
    EXPECT_TRUE(frameStarts.empty()) << "not due yet";
    EXPECT_EQ(host::TickCount(), 10u) << "slept exactly until the due time";
    timer.Tick(&Frame);
    ASSERT_EQ(frameStarts.size(), 1u);
    EXPECT_EQ(frameStarts[0], 10u);
}

TEST_F(FrameTimerTest, APausedTimerRunsNothingAndResumesOneIntervalLater)
{
    host::UseVirtualClock(100);
    frameLength = 5;
    FrameTimer timer;
    EXPECT_TRUE(timer.IsPaused()) << "made paused";
    timer.SetInterval(40);
    timer.Tick(&Frame);
    EXPECT_TRUE(frameStarts.empty());
    EXPECT_EQ(host::TickCount(), 100u) << "a paused timer does not sleep";

    timer.Resume();
    RunFrames(timer, 2);
    timer.Pause();
    timer.Pause();
    host::Sleep(1000);
    for (int i = 0; i < 5; ++i)
        timer.Tick(&Frame);
    EXPECT_EQ(frameStarts.size(), 2u);
    const uint32_t resumedAt = host::TickCount();
    timer.Resume();
    timer.Resume();  // no effect while running
    RunFrames(timer, 3);
    ASSERT_EQ(frameStarts.size(), 3u);
    EXPECT_EQ(frameStarts[2], resumedAt + 40);
}

TEST_F(FrameTimerTest, ALongIntervalStillLetsTheLoopTurn)
{
    // An interval read from a package's settings can be anything: on the real clock, waiting
    // for the next frame must come back to the message loop now and then.
    host::UseRealClock();
    frameLength = 0;
    FrameTimer timer;
    // Far longer than the bound below, so that a loaded machine cannot blur the two.
    timer.SetInterval(60000);
    timer.Resume();
    const auto before = std::chrono::steady_clock::now();
    timer.Tick(&Frame);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(frameStarts.empty());
    EXPECT_LT(took, std::chrono::seconds(30)) << "one turn of the loop slept for the whole interval";
}

}  // namespace
