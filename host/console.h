// The process's console (standard error): where --verbose log lines go, and every other line the
// program tells there.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The text as a terminal may be shown it: package text in a message (a module or class name, a
// script's string) must not move the cursor, clear the screen or set the window's title. A line
// end stays and so does a tab; every other control byte (below 0x20, DEL, and the C1 controls
// written in UTF-8) and every byte that is not part of valid UTF-8 becomes \xNN. Valid UTF-8
// stays as it is.
std::string ConsoleSafeText(std::string_view text);

// Writes the text, made console-safe, and a line end as one write, so lines from several
// threads do not interleave. Every line the program writes to its console goes through here.
void WriteConsoleLine(std::string_view line);

}  // namespace host
