#pragma once

// CAdvancedThread: the base of long-lived workers. The thread runs Step in a loop; the worker
// puts itself to sleep with Sleep when its job is done, and the owner wakes it for the next
// one. Stop ends the loop after the current step; Kill also waits until the thread is done.
//
// Start throws the text "Failed to create thread" (a const char*) when no thread can be made.
//
// A clocked worker is a clocked thread (host/clock.h): on the virtual clock engine time waits
// while it works.

#include <atomic>
#include <cstdint>

#include "host/sync.h"

class CAdvancedThread {
public:
    // what names the thread in the run's last line when an allocation fails in it.
    explicit CAdvancedThread(bool startIdle, bool isClocked = false, const char* what = "in a worker thread");
    // Kills the thread. A worker whose steps use its own members calls Kill first in its own
    // destructor, so that the thread has ended before they are destroyed.
    virtual ~CAdvancedThread();
    CAdvancedThread(const CAdvancedThread&) = delete;
    CAdvancedThread& operator=(const CAdvancedThread&) = delete;

    bool Start();
    void Sleep();
    void Wake();
    void Stop();
    // reason labels the call for diagnostics only.
    void Kill(const char* reason);

    bool IsIdle() const { return idle.load(); }
    bool IsFinished() const { return finished.load(); }
    bool IsStopRequested() const { return stopRequested.load(); }
    void SetPriority(int value) { priority = value; }
    int GetPriority() const { return priority; }

protected:
    // The worker's job, run in a loop on the thread: every worker class supplies its own.
    virtual void Step() {}
    // Hooks on the thread around the steps, for a worker with something to set up or release
    // there; none of the program's workers has, so by default they do nothing. After `finished`
    // is set, before Kill returns:
    virtual void OnFinished() {}
    // Once, before the first step (after the first wake of a worker started idle):
    virtual void OnStart() {}
    // Once, after the last step:
    virtual void OnEnd() {}

private:
    static int ThreadProc(CAdvancedThread* self);
    void Run();

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> idle{false};
    int32_t priority = 3;
    const bool clocked;
    const char* const what_;
    host::Event wakeEvent{false, false};
    host::Thread thread;
    host::Event doneEvent{false, false};
};
