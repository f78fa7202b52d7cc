// The SDL2 back-end of the main window; app/ and the window tests pick it, the engine never does.
#pragma once

#include <memory>
#include <string>

#include "host/window.h"

namespace host {

// Null when SDL cannot start its video part, or finds no display and falls back on a driver
// that shows nothing (unless SDL_VIDEODRIVER names it); error says why and what to do.
std::unique_ptr<Window> CreateSdlWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script, std::string& error);

}  // namespace host
