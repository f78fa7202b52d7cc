// Events, recursive locks and threads for the engine's workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace host {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// A signalled/non-signalled flag. An auto-reset event releases one waiter and clears itself; a
// manual-reset event stays signalled until Reset.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manualReset_(manualReset), signalled_(initiallySet)
    {
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs (kWaitForever: no time-out). On a
    // clocked thread under the virtual clock (see host/clock.h) the time-out is virtual time and
    // a timed wait also ends, unsignalled, at the next clock step or wake.
    bool Wait(uint32_t timeoutMs = kWaitForever);

private:
    bool WaitOnClock(uint32_t timeoutMs);

    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
    // Clocked threads in WaitOnClock: a Set wakes them through the clock.
    int clockedWaiters_ = 0;
};

// A lock that the thread holding it may take again.
class CritSec {
public:
    void Lock() { mutex_.lock(); }
    bool TryLock() { return mutex_.try_lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// A joinable thread with a stop flag. The priority is only a hint and is not applied.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the system cannot create another thread. An allocation that fails in the body
    // ends the run as a failure at what (host/out_of_memory.h), never the process.
    bool Start(std::function<void()> body, const char* what = "in a worker thread");
    // The same for a clocked thread (host/clock.h): the virtual clock waits for it. Such a
    // thread is joined, never detached.
    bool StartClocked(std::function<void()> body, const char* what = "in a worker thread");
    bool SetPriority(int priority);
    void RequestStop() { stop_.store(true); }
    bool StopRequested() const { return stop_.load(); }
    bool Started() const { return thread_.joinable(); }
    bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }
    // Waits for the body to return; a thread that joins itself only detaches. A clocked thread
    // waiting for the virtual clock is woken to see why it is joined.
    void Join();
    // Lets a started body run on by itself: neither Join nor the destructor waits for it. The
    // body must own or outlive everything it touches.
    void Detach();

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // A clocked body that has not returned yet.
    std::atomic<bool> clockedRunning_{false};
};

// Tests: the next `count` thread starts succeed and every one after that fails, as when the
// system cannot create another thread; a negative count lets every start succeed again.
void SetThreadStartLimit(int count);

}  // namespace host
