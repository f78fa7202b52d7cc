/*
 * Event is a flag under a mutex with two ways to wait: ordinary threads block on the condition
 * variable, while clocked threads under a virtual clock wait for clock wakes and recheck the flag.
 * Set therefore has to notify both kinds. Thread wraps std::thread and, for clocked bodies, pairs
 * BeginClockedWork with EndClockedWork on success and on a failed start alike.
 */
#include "host/sync.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "host/clock.h"
#include "host/out_of_memory.h"

namespace host {

void Event::Set()
{
    bool clocked = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
        // A clocked waiter checks the flag and counts itself under this same mutex, so either it
        // sees the flag or Set sees the waiter.
        clocked = clockedWaiters_ > 0;
    }
    if (clocked)
        WakeClockedThreads();
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    if (IsClockedThread() && IsVirtualClock())
        return WaitOnClock(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto isSet = [this] { return signalled_; };
    if (timeoutMs == kWaitForever)
        changed_.wait(lock, isSet);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    // Lowered under the lock that saw it set, so one Set lets one waiter through.
    if (!manualReset_)
        signalled_ = false;
    return true;
}

bool Event::WaitOnClock(uint32_t timeoutMs)
{
    while (true) {
        // Read before the flag is checked, so that a wake coming between the check and the wait
        // differs from the count seen.
        const uint64_t seen = ClockWakeCount();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (signalled_) {
                if (!manualReset_)
                    signalled_ = false;
                return true;
            }
            if (timeoutMs == 0)
                return false;
            ++clockedWaiters_;
        }
        WaitForClockWake(seen);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --clockedWaiters_;
        }
        // A timed wait is a poll: the caller looks at what changed and waits again.
        if (timeoutMs != kWaitForever) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A flag found set is not taken here: the next round takes it, or waits again if
            // another waiter was quicker.
            if (!signalled_)
                return false;
        }
        if (!IsVirtualClock())
            return Wait(timeoutMs);
    }
}

Thread::~Thread()
{
    Join();
}

namespace {
std::atomic<int> threadStartsLeft{-1};
}  // namespace

void SetThreadStartLimit(int count)
{
    threadStartsLeft.store(count < 0 ? -1 : count);
}

bool Thread::Start(std::function<void()> body, const char* what)
{
    if (thread_.joinable())
        return false;
    // -1 means no limit. With 2, two starts pass and the third returns false; a failed exchange
    // reloads left, so concurrent starts cannot share a slot.
    int left = threadStartsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (threadStartsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    stop_.store(false);
    try {
        // The thread keeps what as a bare pointer, so its text must outlive the body.
        thread_ = std::thread([body = std::move(body), what] { RunNotingOutOfMemory(what, body); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Thread::StartClocked(std::function<void()> body, const char* what)
{
    // Counted before it runs, so that a clock step right after the start waits for it.
    BeginClockedWork();
    // Set before the thread exists, so that a Join right after the start already sends wakes.
    clockedRunning_.store(true);
    bool started = false;
    try {
        started = Start([this, body = std::move(body), what] {
            MarkClockedThread();
            RunNotingOutOfMemory(what, body);
            EndClockedWork();
            clockedRunning_.store(false);
        }, what);
    } catch (const std::bad_alloc&) {
        // The starter's failure: the clock must not wait for a thread that never ran.
        clockedRunning_.store(false);
        EndClockedWork();
        throw;
    }
    if (!started) {
        clockedRunning_.store(false);
        EndClockedWork();
    }
    return started;
}

bool Thread::SetPriority(int)
{
    return thread_.joinable();
}

void Thread::Join()
{
    if (!thread_.joinable())
        return;
    // A thread cannot join itself, so it is detached and runs on to its end.
    if (IsCurrent()) {
        thread_.detach();
        return;
    }
    // The body may be about to wait for the clock when the first wake comes: wake it until it ends.
    while (clockedRunning_.load()) {
        WakeClockedThreads();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

void Thread::Detach()
{
    if (thread_.joinable())
        thread_.detach();
}

}  // namespace host
