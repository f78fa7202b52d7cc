// An allocation that failed ends the run, wherever it failed: on the main thread at start-up,
// in a frame, while a module loads or at the end, or on any other thread. The first failure is
// kept with where it happened, for the program's last line ("out of memory in frame 40", exit
// status 2); noting it raises the stop flag, so that the engine quits where it looks for a stop
// anyway and the main thread ends the run. Nothing here allocates.
#pragma once

#include <new>

namespace host {

// The stop flag's value for a failed allocation (host/stop_signal.h).
constexpr int kStopOutOfMemory = -2;

// Keeps "out of memory " and the formatted place (printf's %s, %d, %u, %ld), unless a failure
// was kept already. Safe on any thread.
void NoteOutOfMemory(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
bool OutOfMemory() noexcept;
// The kept text, "" while none is.
const char* OutOfMemoryText() noexcept;
// Writes "corvello: " and the kept text to the console: through its writer when that can be
// had, else straight to standard error.
void TellOutOfMemory() noexcept;

// Runs body on a thread of its own; a std::bad_alloc out of it is noted with where (the
// thread, "in the audio play thread") and goes no further.
template <typename Body>
void RunNotingOutOfMemory(const char* where, Body&& body) noexcept
{
    try {
        body();
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory("%s", where);
    }
}

}  // namespace host
