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

// Moves the virtual clock forward without sleeping (waits that time out in virtual mode).
void AdvanceVirtualClock(uint32_t ms);

}  // namespace host
