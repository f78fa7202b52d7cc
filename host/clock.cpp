#include "host/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/stop_signal.h"

namespace host {
namespace {

std::atomic<bool> virtualMode{false};
std::atomic<uint32_t> virtualNow{0};

const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

// The clocked threads: how many run (busy) and how many wait for a wake (idle). A wake turns
// every idle thread busy at once, on the waking thread, so that a settle that follows waits for
// each of them to reach its next wait.
std::mutex workMutex;
std::condition_variable workChanged;
int busyThreads = 0;
int idleThreads = 0;
uint64_t wakeCount = 0;
thread_local bool clockedThread = false;
// When the calling thread's hold on the virtual clock lapses (steady milliseconds); 0 while its
// waits have not held the clock since its last wait on the clock.
thread_local int64_t holdEndMs = 0;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One thread moves the virtual clock at a time.
std::recursive_mutex stepMutex;
std::mutex consumerMutex;
std::vector<VirtualTimeConsumer*> consumers;

void WakeLocked()
{
    ++wakeCount;
    busyThreads += idleThreads;
    idleThreads = 0;
    workChanged.notify_all();
}

// A clocked thread that stays busy this long is waiting for something other than the clock (a
// thread started on the real clock that still waits there, a server that does not answer):
// time moves on without it rather than the run hanging.
constexpr auto kLongestSettle = std::chrono::seconds(30);

void WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(workMutex);
    const int self = clockedThread ? 1 : 0;
    workChanged.wait_for(lock, kLongestSettle, [self] { return busyThreads <= self; });
}

// Moves the virtual clock by ms in steps: each step plays that much sound and lets the clocked
// threads answer it before the next.
void StepVirtualClock(uint32_t ms)
{
    std::lock_guard<std::recursive_mutex> step(stepMutex);
    WaitUntilIdle();
    while (ms > 0) {
        const uint32_t slice = std::min(ms, kVirtualStepMs);
        ms -= slice;
        virtualNow.fetch_add(slice, std::memory_order_acq_rel);
        {
            std::lock_guard<std::mutex> lock(consumerMutex);
            for (VirtualTimeConsumer* consumer : consumers)
                consumer->AdvanceVirtualTime(slice);
        }
        {
            std::lock_guard<std::mutex> lock(workMutex);
            WakeLocked();
        }
        WaitUntilIdle();
    }
}

}  // namespace

uint32_t TickCount()
{
    if (virtualMode.load(std::memory_order_acquire))
        return virtualNow.load(std::memory_order_acquire);
    auto elapsed = std::chrono::steady_clock::now() - origin;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void Sleep(uint32_t ms)
{
    if (virtualMode.load(std::memory_order_acquire)) {
        StepVirtualClock(ms);
        // Worker threads still need the processor while the UI thread "sleeps".
        std::this_thread::yield();
        return;
    }
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void UseVirtualClock(uint32_t start)
{
    virtualNow.store(start, std::memory_order_release);
    virtualMode.store(true, std::memory_order_release);
}

void UseRealClock()
{
    virtualMode.store(false, std::memory_order_release);
    // Threads that wait for a virtual step would wait for nothing now.
    WakeClockedThreads();
}

bool IsVirtualClock()
{
    return virtualMode.load(std::memory_order_acquire);
}

void AdvanceVirtualClock(uint32_t ms)
{
    if (virtualMode.load(std::memory_order_acquire))
        StepVirtualClock(ms);
}

void BeginClockedWork()
{
    std::lock_guard<std::mutex> lock(workMutex);
    ++busyThreads;
}

void EndClockedWork()
{
    std::lock_guard<std::mutex> lock(workMutex);
    --busyThreads;
    workChanged.notify_all();
}

bool IsClockedThread()
{
    return clockedThread;
}

void MarkClockedThread()
{
    clockedThread = true;
}

void SettleClockedWork()
{
    if (!virtualMode.load(std::memory_order_acquire))
        return;
    WakeClockedThreads();
    WaitUntilIdle();
}

uint64_t ClockWakeCount()
{
    std::lock_guard<std::mutex> lock(workMutex);
    return wakeCount;
}

void WaitForClockWake(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(workMutex);
    if (wakeCount != seen)
        return;
    // The clock may move while this thread waits: what it waits for next holds the clock anew.
    holdEndMs = 0;
    --busyThreads;
    ++idleThreads;
    workChanged.notify_all();
    // The waker counts this thread busy again; a thread that gives up waiting does it itself.
    if (!workChanged.wait_for(lock, kLongestSettle, [seen] { return wakeCount != seen; })) {
        --idleThreads;
        ++busyThreads;
    }
}

uint32_t ClockHoldLeft()
{
    if (!clockedThread || !virtualMode.load(std::memory_order_acquire) || StopSignal() != 0)
        return 0;
    const int64_t now = SteadyMs();
    if (holdEndMs == 0)
        holdEndMs = now + kClockHoldMs;
    return holdEndMs > now ? static_cast<uint32_t>(holdEndMs - now) : 0;
}

void ReleaseClockedWork()
{
    if (!clockedThread)
        return;
    std::lock_guard<std::mutex> lock(workMutex);
    --busyThreads;
    workChanged.notify_all();
}

void ResumeClockedWork()
{
    if (!clockedThread)
        return;
    std::lock_guard<std::mutex> lock(workMutex);
    ++busyThreads;
}

void WakeClockedThreads()
{
    std::lock_guard<std::mutex> lock(workMutex);
    WakeLocked();
}

void AddVirtualTimeConsumer(VirtualTimeConsumer* consumer)
{
    std::lock_guard<std::mutex> lock(consumerMutex);
    consumers.push_back(consumer);
}

void RemoveVirtualTimeConsumer(VirtualTimeConsumer* consumer)
{
    std::lock_guard<std::mutex> lock(consumerMutex);
    consumers.erase(std::remove(consumers.begin(), consumers.end(), consumer), consumers.end());
}

}  // namespace host
