/*
 * Exercises an event, a recursive lock and a thread wrapper, first on one thread with zero or
 * short waits, then across two. Results cross threads through atomics or events, and each test
 * checks them after Join or a Wait. Bodies that capture locals by reference are joined before
 * those locals die, while the detached body shares ownership of its events.
 */
#include "host/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

TEST(EventTest, AutoResetReleasesOneWaitAndClears)
{
    // The first argument selects manual reset, the second the initial state.
    host::Event e(false, false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(EventTest, ManualResetStaysSetUntilReset)
{
    host::Event e(true, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(10));
}

TEST(EventTest, WakesAWaiterOnAnotherThread)
{
    host::Event e;
    std::atomic<bool> woke{false};
    host::Thread t;
    ASSERT_TRUE(t.Start([&] {
        e.Wait();
        woke = true;
    }));
    // Set may run before the body reaches Wait; the event keeps the signal, so either order wakes
    // it.
    e.Set();
    t.Join();
    EXPECT_TRUE(woke);
}

TEST(CritSecTest, IsRecursiveAndExcludesOtherThreads)
{
    host::CritSec lock;
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());  // the holder enters again
    std::atomic<int> otherGot{-1};
    host::Thread t;
    ASSERT_TRUE(t.Start([&] {
        otherGot = lock.TryLock() ? 1 : 0;
        if (otherGot == 1)
            lock.Unlock();
    }));
    t.Join();
    EXPECT_EQ(otherGot, 0);
    // Lock and the successful TryLock each count as one entry, so leaving takes two Unlocks.
    lock.Unlock();
    lock.Unlock();
}

TEST(ThreadTest, StopFlagAndJoin)
{
    host::Thread t;
    std::atomic<int> loops{0};
    ASSERT_TRUE(t.Start([&] {
        while (!t.StopRequested()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }));
    EXPECT_TRUE(t.Started());
    EXPECT_FALSE(t.Start([] {}));  // one body per thread
    t.RequestStop();
    t.Join();
    EXPECT_FALSE(t.Started());
    // The stop can arrive before the body's first check, so zero loops is valid.
    EXPECT_GE(loops.load(), 0);
}

// A detached body outlives its Thread object: the destructor returns while the body still waits.
TEST(ThreadTest, DetachedBodyRunsOnAfterTheObjectIsGone)
{
    auto go = std::make_shared<host::Event>(true, false);
    auto done = std::make_shared<host::Event>(true, false);
    {
        host::Thread t;
        ASSERT_TRUE(t.Start([go, done] {
            go->Wait();
            done->Set();
        }));
        t.Detach();
        EXPECT_FALSE(t.Started());
    }
    EXPECT_FALSE(done->Wait(0));
    go->Set();
    EXPECT_TRUE(done->Wait());
}

}  // namespace
