// Ctrl+C and SIGTERM: they only raise a flag that the engine reads where it already asks whether
// it quits, so a script that never yields can still be stopped and say where it was.
#pragma once

#include <atomic>

namespace host {

namespace detail {
extern std::atomic<int> stopSignal;
}

// Installs the handlers of SIGINT and SIGTERM (again after a library that took them over).
void InstallStopSignals();
// The stop that no signal asked for: a frame ran past its bound (host/frame_watchdog.h).
constexpr int kStopFrameHeld = -1;

// The signal that asked the program to stop (or kStopFrameHeld); 0 while none has. Inline: the script interpreter
// reads it where a script can loop.
inline int StopSignal()
{
    return detail::stopSignal.load(std::memory_order_relaxed);
}
// "SIGINT", "SIGTERM", "signal N", or "the frame watchdog".
const char* StopSignalName();
// For tests: as if the signal had come (0 lowers the flag again).
void RaiseStopFlag(int signal);
// Raises the flag only while none is raised, so that the first reason to stop is the one told:
// the frame watchdog firing after a SIGTERM leaves SIGTERM. False when another was there.
bool RaiseStopFlagUnlessRaised(int signal);

}  // namespace host
