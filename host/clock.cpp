#include "host/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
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

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The holds of waits for servers (header): the budget of the frame, spent while at least one wait
// holds, and the names of slow work. A small ring: a name pushed out only holds again, within the
// budget.
std::mutex holdMutex;
uint32_t holdBudgetMs = kClockHoldMs;
int holders = 0;
int64_t holdingSince = 0;
int64_t budgetSpentMs = 0;  // this frame, before the current spell of holding
int64_t heldInAllMs = 0;    // since the start, before the current spell
constexpr size_t kSlowNames = 64;
uint64_t slowNames[kSlowNames] = {};
size_t nextSlowName = 0;
// The calling thread's work (0: unnamed), and whether its waits have stopped holding until it
// waits on the clock or names new work.
thread_local uint64_t holdName = 0;
thread_local bool holdLapsed = false;

int64_t SpellLocked(int64_t now)
{
    return holders > 0 ? now - holdingSince : 0;
}

void BeginHoldLocked(int64_t now)
{
    if (holders++ == 0)
        holdingSince = now;
}

void EndHoldLocked(int64_t now)
{
    if (--holders == 0) {
        budgetSpentMs += now - holdingSince;
        heldInAllMs += now - holdingSince;
    }
}

bool IsSlowLocked(uint64_t name)
{
    return name != 0 && std::find(std::begin(slowNames), std::end(slowNames), name) != std::end(slowNames);
}

// The clock moves: the next frame gets a budget of its own.
void RenewHoldBudget()
{
    std::lock_guard<std::mutex> lock(holdMutex);
    const int64_t now = SteadyMs();
    heldInAllMs += SpellLocked(now);
    holdingSince = now;
    budgetSpentMs = 0;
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
    if (ms > 0)
        RenewHoldBudget();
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
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        std::fill(std::begin(slowNames), std::end(slowNames), 0);
        budgetSpentMs = 0;
    }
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
    // The clock may move while this thread waits: what it waits for next may hold the clock again.
    holdLapsed = false;
    --busyThreads;
    ++idleThreads;
    workChanged.notify_all();
    // The waker counts this thread busy again; a thread that gives up waiting does it itself.
    if (!workChanged.wait_for(lock, kLongestSettle, [seen] { return wakeCount != seen; })) {
        --idleThreads;
        ++busyThreads;
    }
}

namespace {

// A thread whose wait no longer holds lets the clock move without it.
void ReleaseClockedWork()
{
    std::lock_guard<std::mutex> lock(workMutex);
    --busyThreads;
    workChanged.notify_all();
}

void ResumeClockedWork()
{
    std::lock_guard<std::mutex> lock(workMutex);
    ++busyThreads;
}

}  // namespace

ClockHold::ClockHold()
{
    if (!clockedThread || !virtualMode.load(std::memory_order_acquire))
        return;
    bool spent = false;
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        if (!holdLapsed && StopSignal() == 0 && !IsSlowLocked(holdName)) {
            const int64_t now = SteadyMs();
            if (budgetSpentMs + SpellLocked(now) < holdBudgetMs) {
                BeginHoldLocked(now);
                state_ = State::kHolding;
                return;
            }
            spent = true;
        }
    }
    Release(spent);
}

ClockHold::~ClockHold()
{
    if (state_ == State::kReleased) {
        ResumeClockedWork();
    } else if (state_ == State::kHolding) {
        std::lock_guard<std::mutex> lock(holdMutex);
        EndHoldLocked(SteadyMs());
    }
}

uint32_t ClockHold::Left()
{
    if (state_ != State::kHolding)
        return 0;
    int64_t left = 0;
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        const int64_t now = SteadyMs();
        left = holdBudgetMs - budgetSpentMs - SpellLocked(now);
        if (left > 0 && StopSignal() == 0)
            return static_cast<uint32_t>(left);
        EndHoldLocked(now);
    }
    Release(left <= 0);
    return 0;
}

// The rest of this wait, and the thread's waits until it next waits on the clock, do not hold;
// work whose wait found the budget spent is slow.
void ClockHold::Release(bool spent)
{
    if (spent && holdName != 0) {
        std::lock_guard<std::mutex> lock(holdMutex);
        if (!IsSlowLocked(holdName)) {
            slowNames[nextSlowName] = holdName;
            nextSlowName = (nextSlowName + 1) % kSlowNames;
        }
    }
    holdLapsed = true;
    state_ = State::kReleased;
    ReleaseClockedWork();
}

void NameClockHold(std::string_view what)
{
    uint64_t name = 0;
    if (!what.empty()) {
        name = std::hash<std::string_view>{}(what);
        name = name != 0 ? name : 1;  // 0 is unnamed work
    }
    holdName = name;
    holdLapsed = false;
}

void ClockHoldAnswered()
{
    if (holdName == 0)
        return;
    std::lock_guard<std::mutex> lock(holdMutex);
    std::replace(std::begin(slowNames), std::end(slowNames), holdName, uint64_t{0});
}

int64_t ClockHeldMs()
{
    std::lock_guard<std::mutex> lock(holdMutex);
    return heldInAllMs + SpellLocked(SteadyMs());
}

void SetClockHoldBudget(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(holdMutex);
    holdBudgetMs = ms != 0 ? ms : kClockHoldMs;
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
