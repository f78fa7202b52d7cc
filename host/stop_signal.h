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
// The signal that asked the program to stop; 0 while none has. Inline: the script interpreter
// reads it where a script can loop.
inline int StopSignal()
{
    return detail::stopSignal.load(std::memory_order_relaxed);
}
// "SIGINT", "SIGTERM" or "signal N".
const char* StopSignalName();
// For tests: as if the signal had come.
void RaiseStopFlag(int signal);

}  // namespace host
