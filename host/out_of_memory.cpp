#include "host/out_of_memory.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/stop_signal.h"

namespace host {

namespace {

constexpr char kPrefix[] = "out of memory ";

// 0: nothing kept; 1: a thread writes the text; 2: the text is there.
std::atomic<int> state{0};
char text[192];

}  // namespace

void NoteOutOfMemory(const char* format, ...) noexcept
{
    int none = 0;
    if (!state.compare_exchange_strong(none, 1))
        return;
    std::memcpy(text, kPrefix, sizeof kPrefix);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + sizeof kPrefix - 1, sizeof text - (sizeof kPrefix - 1), format, args);
    va_end(args);
    state.store(2);
    RaiseStopFlagUnlessRaised(kStopOutOfMemory);
}

bool OutOfMemory() noexcept
{
    return state.load() != 0;
}

const char* OutOfMemoryText() noexcept
{
    return state.load() == 2 ? text : "";
}

void TellOutOfMemory() noexcept
{
    const char* kept = OutOfMemoryText();
    if (kept[0] == '\0')
        kept = "out of memory";
    // Formatted without allocating; the console's writer writes it at once when it cannot have
    // the memory its queue needs.
    char line[sizeof text + 16];
    std::snprintf(line, sizeof line, "corvello: %s", kept);
    WriteConsoleLine(line);
}

}  // namespace host
