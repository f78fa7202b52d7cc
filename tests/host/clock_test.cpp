#include "host/clock.h"

#include <gtest/gtest.h>

#include <atomic>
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
    const auto realBefore = std::chrono::steady_clock::now();
    uint32_t before = host::TickCount();
    host::Sleep(20);
    uint32_t took = host::TickCount() - before;
    EXPECT_GE(took, 19u);
    host::AdvanceVirtualClock(1000);  // no effect on the real clock
    const uint32_t counted = host::TickCount() - before;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realBefore);
    // However slowly this ran, the counter moved with the time that passed, not by the 1000 ms.
    EXPECT_LE(counted, static_cast<uint32_t>(real.count()) + 2);
}

// Waits for servers hold the virtual clock from one budget a frame, shared by every thread; work
// whose wait found it spent (a URL) holds no more, also when asked for again, until it is
// answered whole; a wait after the budget ran out holds nothing until the thread names new work;
// a stop signal ends a hold at once.
TEST_F(VirtualClockTest, WaitsForServersShareOneBudgetAFrame)
{
    using std::chrono::milliseconds;
    // Large beside the 200 ms the first wait holds alone, so that the other thread's wait, however
    // late it is scheduled, still finds some of it left.
    constexpr uint32_t kBudgetMs = 2000;
    host::UseVirtualClock();
    host::SetClockHoldBudget(kBudgetMs);
    {
        host::ClockHold outside;
        EXPECT_EQ(outside.Left(), 0u) << "not a clocked thread";
    }
    struct Seen {
        uint32_t first = 0, later = 0, otherThread = 0, spent = 1, sameRequest = 1, askedAgain = 1, otherUrl = 0,
                 answered = 0, stopped = 1;
    } seen;
    const int64_t heldBefore = host::ClockHeldMs();
    std::atomic<int> phase{0};
    const auto awaitPhase = [&phase](int n) {
        for (int i = 0; i < 6000 && phase.load() != n; ++i)
            std::this_thread::sleep_for(milliseconds(5));
    };
    host::Thread a;
    host::Thread b;
    ASSERT_TRUE(a.StartClocked([&] {
        host::NameClockHold("http://slow/");
        {
            host::ClockHold hold;
            seen.first = hold.Left();
            std::this_thread::sleep_for(milliseconds(200));
            seen.later = hold.Left();
            phase.store(1);
            awaitPhase(2);
            for (int i = 0; i < 3000 && hold.Left() > 0; ++i)
                std::this_thread::sleep_for(milliseconds(10));
            seen.spent = hold.Left();
        }
        {
            host::ClockHold sameRequest;
            seen.sameRequest = sameRequest.Left();
        }
        // The next frame, and the same URL asked for again.
        host::Sleep(host::kVirtualStepMs);
        host::NameClockHold("http://slow/");
        {
            host::ClockHold again;
            seen.askedAgain = again.Left();
        }
        host::NameClockHold("http://other/");
        {
            host::ClockHold other;
            seen.otherUrl = other.Left();
        }
        host::NameClockHold("http://slow/");
        host::ClockHoldAnswered();
        {
            host::ClockHold answered;
            seen.answered = answered.Left();
            host::RaiseStopFlag(SIGTERM);
            seen.stopped = answered.Left();
            host::RaiseStopFlag(0);
        }
    }));
    ASSERT_TRUE(b.StartClocked([&] {
        awaitPhase(1);
        host::ClockHold hold;
        seen.otherThread = hold.Left();
        phase.store(2);
    }));
    a.Join();
    b.Join();
    host::SetClockHoldBudget(0);
    EXPECT_GT(seen.first, 0u);
    EXPECT_LE(seen.first, kBudgetMs);
    EXPECT_LE(seen.later + 150, seen.first) << "the budget is spent while the wait holds";
    EXPECT_GT(seen.otherThread, 0u);
    EXPECT_LE(seen.otherThread, seen.later) << "another thread's wait holds from the same budget";
    EXPECT_EQ(seen.spent, 0u);
    EXPECT_EQ(seen.sameRequest, 0u) << "the rest of the request does not hold";
    EXPECT_EQ(seen.askedAgain, 0u) << "a URL that spent the budget holds no more";
    EXPECT_GT(seen.otherUrl, kBudgetMs / 2) << "the next frame has a budget of its own";
    EXPECT_GT(seen.answered, 0u) << "an answered URL holds again";
    EXPECT_EQ(seen.stopped, 0u);
    const int64_t held = host::ClockHeldMs() - heldBefore;
    EXPECT_GE(held, kBudgetMs - 50);
    EXPECT_LT(held, 3 * kBudgetMs) << "two threads holding at once count once";
}

}  // namespace
