// The tick counter and sleeping. In virtual mode time stands still until someone sleeps, so
// a run is fast and exactly repeatable.
#pragma once

#include <cstdint>
#include <string_view>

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
// run. So these waits hold the clock under three rules:
// - One budget for all: between two moves of the clock (one frame), the waits of every thread
//   together hold it for at most kClockHoldMs of real time (counted while at least one holds).
//   A wait that finds the budget spent does not hold, nor does any later wait of its thread
//   before the thread next waits on the clock or names new work.
// - Slow work is remembered: work named with NameClockHold (a request's server: the address its
//   name resolves to, and the port) whose wait found the budget spent is marked, and no wait of work of that name holds the
//   clock again until work of that name is answered whole (ClockHoldAnswered). A request
//   cancelled and made again each frame, or a new address on the same server each frame,
//   therefore holds one budget in all, not one a frame; a prompt server is never marked, so its
//   runs stay exactly repeatable.
// - A stop signal ends every hold at once.
// A wait that does not hold lets time move on without its thread until the wait ends. 3 s: well
// below the frame watchdog's 10 s, which does not count held time against the frame either.
constexpr uint32_t kClockHoldMs = 3000;

// One wait of the calling thread that holds the clock while the rules let it; nothing on the real
// clock or on a thread that is not clocked.
class ClockHold {
public:
    ClockHold();
    ~ClockHold();
    ClockHold(const ClockHold&) = delete;
    ClockHold& operator=(const ClockHold&) = delete;
    // What is left of the hold in ms; 0 once the wait no longer holds (the thread then does not
    // count as busy until the wait ends).
    uint32_t Left();

private:
    void Release(bool spent);
    enum class State { kNone, kHolding, kReleased };
    State state_ = State::kNone;
};

// Names the calling clocked thread's work from now on (whom a request asks: its server), which
// also starts its waits afresh; an empty name is unnamed work, which is never marked.
void NameClockHold(std::string_view what);
// The named work got its whole answer: its name holds the clock again.
void ClockHoldAnswered();
// Real time that waits have held the virtual clock, in all since the start (milliseconds).
int64_t ClockHeldMs();
// Tests shorten the budget; 0 restores kClockHoldMs. UseVirtualClock forgets every mark.
void SetClockHoldBudget(uint32_t ms);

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
