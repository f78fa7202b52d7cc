// A headless run that counts its frames (--frames N) must end by itself. While frames are
// watched, a frame that runs longer than the bound (a script that loops without yielding holds
// it) raises the stop flag as a stop signal would: the interpreter that holds the frame names
// where it is, and the run ends with status 2. The bound is real time on the steady clock, which
// the virtual clock does not move, so a slow machine or a sanitizer build only waits longer; the
// real time that waits for servers hold the virtual clock (host/clock.h) lengthens the frame's
// bound by as much, since that wait is the runtime's and not the package's. A stop that was
// asked for already (a signal) keeps its reason: the watchdog raises nothing over it.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// About ten seconds: far beyond any frame of a game, even under a sanitizer.
constexpr uint32_t kFrameBoundMs = 10000;

// Holds each frame to boundMs from now on; 0 stops watching (and ends the watching thread).
// False, with why (when given) the reason, when the watching thread cannot be made: frames are
// then not watched.
bool WatchFrames(uint32_t boundMs, std::string* why = nullptr);
// The bound being kept; 0 while frames are not watched.
uint32_t FrameBoundMs();
// The shell calls these around each frame. A modal pass inside a frame counts as a frame of its
// own: FrameGoesOn starts the bound again for the rest of the frame.
void FrameBegins();
void FrameGoesOn();
void FrameEnds();

}  // namespace host
