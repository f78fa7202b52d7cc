// The process's console (standard error): where --verbose log lines go.
#pragma once

#include <string_view>

namespace host {

// Writes the text and a line end as one write, so lines from several threads do not interleave.
void WriteConsoleLine(std::string_view line);

}  // namespace host
