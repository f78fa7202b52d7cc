// The tick counter and sleeping. In virtual mode time stands still until someone sleeps, so
// a run is fast and exactly repeatable.
#pragma once

#include <cstdint>

namespace host {

// Milliseconds since an arbitrary origin; wraps at 2^32 like the phone's counter.
uint32_t TickCount();

// Sleeps for ms milliseconds (virtual mode: advances the clock by ms at once).
void Sleep(uint32_t ms);

// Switches to the virtual clock, starting at start (tests start it near the wrap point).
void UseVirtualClock(uint32_t start = 0);
// Back to the real clock (tests).
void UseRealClock();
bool IsVirtualClock();

// Moves the virtual clock forward without sleeping (waits that time out in virtual mode), with
// everything a Sleep of that long does.
void AdvanceVirtualClock(uint32_t ms);

// Clocked work: threads whose output virtual time consumes (a sound player's play thread).
// On the virtual clock, time moves only while every clocked thread waits: Sleep and
// AdvanceVirtualClock first let the clocked threads run to their next wait, then move time in
// steps of at most kVirtualStepMs, each step driving the virtual-time consumers (the headless
// sound device plays exactly that much of each output) and then again letting every clocked
// thread run until it waits. What those threads do between two steps is therefore the same on
// every run, whatever the machine's speed. An Event wait on a clocked thread is such a wait; on
// the virtual clock it is also ended by the next step (a timed wait ends there) and by any
// Event's Set, so that a thread polling a flag sees it. On the real clock nothing changes.
constexpr uint32_t kVirtualStepMs = 100;

// Counts a clocked thread from before it starts (on the starting thread) until it ends (the
// thread itself). host::Thread::StartClocked does both.
void BeginClockedWork();
void EndClockedWork();
// Whether the calling thread is a clocked one.
bool IsClockedThread();
void MarkClockedThread();

// Virtual clock: waits until every clocked thread waits, after waking them (something they wait
// for may have changed: a lock released, a play started). Nothing on the real clock.
void SettleClockedWork();

// A clocked thread's wait on the virtual clock: returns after the next step or wake-up that
// comes after the wake count was read with ClockWakeCount.
uint64_t ClockWakeCount();
void WaitForClockWake(uint64_t seen);
// Ends the waits of every clocked thread (they look again at what they wait for).
void WakeClockedThreads();

// A clocked thread's wait for something engine time does not control (a server's answer). On the
// virtual clock the clock waits for it, so that what a prompt server sends arrives at the same
// frame on every run; but a peer that stays silent, or trickles its bytes, would hold the whole
// run. So the waits of a clocked thread between two of its waits on the clock (one request, one
// download) together hold the clock for at most kClockHoldMs of real time, however many they
// are, and none holds it once a stop signal came; time then moves on without the thread until
// its wait ends. ClockHoldLeft answers what is left of that hold (the first ask after a wait on
// the clock starts it; 0 when it has lapsed, and on the real clock or another thread). Release
// and Resume bracket the rest of a wait that no longer holds; on other threads they do nothing.
constexpr uint32_t kClockHoldMs = 5000;
uint32_t ClockHoldLeft();
void ReleaseClockedWork();
void ResumeClockedWork();

// What virtual time drives: told of each step, on the thread that moves the clock, after the
// clock moved.
class VirtualTimeConsumer {
public:
    virtual void AdvanceVirtualTime(uint32_t ms) = 0;

protected:
    ~VirtualTimeConsumer() = default;
};
void AddVirtualTimeConsumer(VirtualTimeConsumer* consumer);
// Returns once no step is telling the consumer any more.
void RemoveVirtualTimeConsumer(VirtualTimeConsumer* consumer);

}  // namespace host
