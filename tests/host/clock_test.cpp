#include "host/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "host/stop_signal.h"
#include "host/sync.h"

namespace {

class VirtualClockTest : public ::testing::Test {
protected:
    void TearDown() override { host::UseRealClock(); }
};

TEST_F(VirtualClockTest, AdvancesOnlyWhenSleepingAndWraps)
{
    host::UseVirtualClock(0xFFFFFFF0u);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFF0u) << "time stands still between sleeps";
    host::Sleep(10);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFFAu);
    host::Sleep(22);
    EXPECT_EQ(host::TickCount(), 16u) << "the counter wraps like the phone's";
    host::AdvanceVirtualClock(4);
    EXPECT_EQ(host::TickCount(), 20u);
}

TEST_F(VirtualClockTest, RealClockMoves)
{
    host::UseRealClock();
    uint32_t before = host::TickCount();
    host::Sleep(20);
    uint32_t took = host::TickCount() - before;
    EXPECT_GE(took, 19u);
    host::AdvanceVirtualClock(1000);  // no effect on the real clock
    EXPECT_LT(host::TickCount() - before, 1000u);
}

// A clocked thread's waits for a server share one hold on the virtual clock: it runs from the
// first of them and starts anew only after the thread has waited on the clock; a stop signal
// ends it at once.
TEST_F(VirtualClockTest, AHoldRunsFromAThreadsFirstWaitToItsNextClockWait)
{
    host::UseVirtualClock();
    EXPECT_EQ(host::ClockHoldLeft(), 0u) << "not a clocked thread";
    uint32_t first = 0;
    uint32_t later = 0;
    uint32_t stopped = 1;
    uint32_t renewed = 0;
    host::Thread thread;
    ASSERT_TRUE(thread.StartClocked([&] {
        first = host::ClockHoldLeft();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        later = host::ClockHoldLeft();
        host::RaiseStopFlag(SIGTERM);
        stopped = host::ClockHoldLeft();
        host::RaiseStopFlag(0);
        host::WaitForClockWake(host::ClockWakeCount());
        renewed = host::ClockHoldLeft();
    }));
    // Steps once the thread waits on the clock, then waits for it to end.
    host::Sleep(host::kVirtualStepMs);
    thread.Join();
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, host::kClockHoldMs);
    EXPECT_LE(later + 550, first) << "the hold goes on from the first ask";
    EXPECT_EQ(stopped, 0u);
    EXPECT_GT(renewed, later) << "a wait on the clock starts it anew";
}

}  // namespace
