/*
 * Drives worker threads through their whole life, then checks the recursive lock they can be used
 * with. A test acts from its own thread with Start, Wake, Stop and Kill, while hooks such as Step
 * and OnFinished run on the worker's thread and report back through a mutex-guarded event list or
 * atomics. A test therefore waits for an event or a flag before its next move, and reads the final
 * list after Kill has returned. The order to expect is start, any steps, end, finished.
 */
#include "core/advanced_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/crit_sec.h"
#include "host/out_of_memory.h"
#include "tests/support/memory_limit.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Records its hooks; each job is a number of steps, after which it sleeps.
class Worker : public CAdvancedThread {
public:
    explicit Worker(bool startIdle) : CAdvancedThread(startIdle) {}
    // Kill has to run here, in the most derived destructor: by the time the base destructor runs,
    // the hooks no longer dispatch to this class and the mutex and event list are gone.
    ~Worker() override { Kill("test worker"); }

    void Give(int steps)
    {
        // The count is stored before the wake, so the first step of the job already sees it. The
        // other way round, a step could run on the old count and go back to sleep.
        stepsLeft = steps;
        Wake();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    bool WaitFor(const std::string& event, int count = 1)
    {
        return testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            // At least `count`, not exactly: the worker may record more events between two polls.
            return std::count(events.begin(), events.end(), event) >= count;
        });
    }

    std::atomic<int> stepsLeft{0};
    std::atomic<bool> holdStep{false};
    std::atomic<bool> inStep{false};

protected:
    void Step() override
    {
        inStep = true;
        while (holdStep)
            std::this_thread::sleep_for(1ms);
        Record("step");
        // The decrement comes first, so a count of 1 gives one step, and a count of 0 also gives
        // one step (0 becomes -1) before the worker sleeps.
        if (--stepsLeft <= 0)
            Sleep();
        inStep = false;
    }
    void OnStart() override { Record("start"); }
    void OnEnd() override { Record("end"); }
    void OnFinished() override
    {
        // The delay widens the gap before "finished" is recorded, so a Kill that returned too
        // early would show as a list without it.
        std::this_thread::sleep_for(5ms);
        Record("finished");
    }

private:
    void Record(const char* event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST(AdvancedThreadTest, AnIdleWorkerStartsOnItsFirstWakeAndStepsUntilItSleeps)
{
    Worker w(true);
    EXPECT_EQ(w.GetPriority(), 3);
    EXPECT_TRUE(w.Start());
    // There is no event to wait for when nothing should happen, so the test gives a wrongly
    // started worker 20 ms to show itself. Start succeeds, yet even OnStart is held back until the
    // first wake.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(w.Events().empty());

    w.Give(3);
    ASSERT_TRUE(w.WaitFor("step", 3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(w.Events(), (std::vector<std::string>{"start", "step", "step", "step"}));
    EXPECT_TRUE(w.IsIdle());

    w.Give(2);  // woken again for the next job
    // Events accumulate over jobs: 3 steps from the first and 2 from the second make 5.
    ASSERT_TRUE(w.WaitFor("step", 5));

    w.Kill("done");
    EXPECT_TRUE(w.IsFinished());
    const auto events = w.Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "end");
    EXPECT_EQ(events.back(), "finished");  // Kill returns after OnFinished
}

TEST(AdvancedThreadTest, StopLetsTheCurrentStepFinish)
{
    Worker w(false);
    // Far more steps than can run here, so the worker does not put itself to sleep and the Stop
    // below is what ends it.
    w.stepsLeft = 1000000;
    w.holdStep = true;
    w.Start();
    // Stop must arrive while the step is held. Sent earlier, it could end the worker before any
    // step, and the count of 1 below would fail.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.inStep.load(); }));
    w.Stop();
    w.Sleep();  // after Stop the worker stays awake, so it ends
    EXPECT_FALSE(w.IsIdle());
    w.holdStep = false;
    w.Kill("stop");
    const auto events = w.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "step"), 1);
    EXPECT_EQ(events.back(), "finished");
}

TEST(AdvancedThreadTest, StopOnAnIdleWorkerEndsItWithoutAStep)
{
    Worker w(true);
    w.Start();
    w.Stop();
    w.Kill("idle");
    EXPECT_EQ(w.Events(), (std::vector<std::string>{"start", "end", "finished"}));

    Worker sleeper(false);
    sleeper.stepsLeft = 1;
    sleeper.Start();
    ASSERT_TRUE(sleeper.WaitFor("step"));
    // Step records its event before it calls Sleep, so seeing "step" does not yet mean the worker
    // is idle.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sleeper.IsIdle(); }));
    sleeper.Kill("sleeping");
    EXPECT_EQ(sleeper.Events(), (std::vector<std::string>{"start", "step", "end", "finished"}));
}

TEST(AdvancedThreadTest, KillOfANeverStartedOrFinishedWorkerReturnsAtOnce)
{
    {
        Worker never(true);
        never.Kill("never started");
        EXPECT_FALSE(never.IsFinished());
    }  // destroying it does not block
    Worker w(true);
    w.Start();
    w.Kill("first");
    w.Kill("second");
    EXPECT_TRUE(w.IsFinished());
}

// Kill between `finished` being set and OnFinished returning must still wait for the hook.
TEST(AdvancedThreadTest, KillOfAFinishingWorkerWaitsForOnFinished)
{
    class SlowFinish : public CAdvancedThread {
    public:
        SlowFinish() : CAdvancedThread(false) {}
        ~SlowFinish() override { Kill("slow finish"); }
        std::atomic<bool> release{false};
        std::atomic<bool> hookDone{false};

    protected:
        void Step() override { Sleep(); }
        void OnFinished() override
        {
            while (!release)
                std::this_thread::sleep_for(1ms);
            hookDone = true;
        }
    };
    SlowFinish w;
    w.Start();
    w.Stop();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.IsFinished(); }));
    // Kill blocks until the hook returns, and the hook waits for `release`, which this thread
    // sets. Calling Kill here directly would deadlock.
    auto killed = std::async(std::launch::async, [&w] {
        w.Kill("while finishing");
        return w.hookDone.load();
    });
    // Gives Kill time to begin waiting while the hook is still held. `hookDone` is read right
    // after Kill returns, so it is true if Kill waited for the hook.
    std::this_thread::sleep_for(20ms);
    w.release = true;
    EXPECT_TRUE(killed.get());
}

// A step whose allocation fails ends the worker, not the process: the failure is noted with the
// worker's name and its owner's Kill does not wait for a thread that is gone. In a child
// process: the failure is kept once for a process.
TEST(AdvancedThreadTest, AFailedAllocationInAStepEndsTheWorkerAsTheRunsFailure)
{
    const bool ok = testsupport::RunWithMemoryHeadroom(uint64_t{1} << 30, [] {
        class Failing : public CAdvancedThread {
        public:
            Failing() : CAdvancedThread(false, false, "in the failing worker") {}
            ~Failing() override { Kill("test worker"); }
            void Step() override { throw std::bad_alloc(); }
        };
        Failing w;
        w.Start();
        const bool ended = testsupport::WaitUntil([&w] { return w.IsFinished(); });
        w.Kill("after the failure");
        // The expected text is "out of memory " followed by the third constructor argument. It is
        // compared inside the lambda because the failure is recorded in the child, and just the
        // bool comes back.
        return ended && std::strcmp(host::OutOfMemoryText(), "out of memory in the failing worker") == 0;
    });
    EXPECT_TRUE(ok);
}

TEST(CritSecTest, CountsRecursiveHolds)
{
    CCritSec lock;
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.GetLockCount(), 2);
    lock.Unlock();
    lock.Unlock();
    // The count stays at 0 instead of dropping to -1, which would upset the balance of later
    // holds.
    lock.Unlock();  // no matching lock: nothing happens
    EXPECT_EQ(lock.GetLockCount(), 0);

    std::atomic<bool> entered{false};
    // A second thread is needed to prove the release: this one could re-enter the lock even while
    // still holding it. If a hold were left over, the join would hang.
    std::thread other([&] {
        CAutoLock hold(&lock);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(CritSecTest, SerialisesThreads)
{
    CCritSec lock;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CAutoLock hold(&lock);
                // The second hold nests in the first on the same thread, and both are released at
                // the end of each pass. `counter` is a plain int, so lost updates would leave it
                // below 4 * 10000.
                CAutoLock again(&lock);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
