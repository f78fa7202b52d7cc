// Ctrl+C, SIGTERM and SIGHUP (the terminal closed): they only raise a flag that the engine reads where it already asks whether
// it quits, so a script that never yields can still be stopped and say where it was.
#pragma once

#include <atomic>

namespace host {

namespace detail {
extern std::atomic<int> stopSignal;
}

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (again after a library that took them
// over), and ignores SIGPIPE: a write to a pipe nobody reads fails with EPIPE, and the console
// takes that as a stop (kStopConsoleGone).
void InstallStopSignals();
// The stops that no signal asked for: a frame ran past its bound (host/frame_watchdog.h); the
// console's reader went away, or its terminal was hung up.
constexpr int kStopFrameHeld = -1;
constexpr int kStopConsoleGone = -2;

// The signal that asked the program to stop (or kStopFrameHeld); 0 while none has. Inline: the script interpreter
// reads it where a script can loop.
inline int StopSignal()
{
    return detail::stopSignal.load(std::memory_order_relaxed);
}
// "SIGINT", "SIGTERM", "SIGHUP", "signal N", "the frame watchdog" or "a closed console".
const char* StopSignalName();
// For tests: as if the signal had come (0 lowers the flag again).
void RaiseStopFlag(int signal);
// Raises the flag only while none is raised, so that the first reason to stop is the one told:
// the frame watchdog firing after a SIGTERM leaves SIGTERM. False when another was there.
bool RaiseStopFlagUnlessRaised(int signal);

}  // namespace host
