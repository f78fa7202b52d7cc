#include "host/console.h"

#include <cstdio>
#include <string>

namespace host {

void WriteConsoleLine(std::string_view line)
{
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace host
