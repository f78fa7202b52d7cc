// The SDL back-end's side of the text-input box (text_input_sdl.cpp). Only host/ and the tests
// that drive a real window include this; the engine sees host/text_input.h alone.
#pragma once

#include <string>

namespace host {

// The SDL back-end's part (text_input_sdl.cpp): takes the keyboard and the mouse while the box is
// open, and types script answers as desktop input. Both return false without a display.
bool StartSdlTextInput();
void StopSdlTextInput();
bool TypeSdlAnswer(const std::string& utf8, bool cancelled);
// Types a script's text as desktop input and leaves the box open.
bool TypeSdlText(const std::string& utf8);

// Desktop input as SDL delivers it, for scripted runs and tests: typed text, an editing key,
// and a click of the left button at a point of the raw screen. False without a display.
enum class EditKey { Backspace, Enter, Escape };
bool InjectSdlText(const std::string& utf8);
bool InjectSdlEditKey(EditKey key);
bool InjectSdlClick(int x, int y);

}  // namespace host
