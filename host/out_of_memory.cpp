#include "host/out_of_memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/stop_signal.h"

namespace host {

namespace {

constexpr char kPrefix[] = "out of memory ";

// 0: nothing kept; 1: a thread writes the text; 2: the text is there.
std::atomic<int> state{0};
char text[192];

void WriteDirect(const char* bytes, size_t size) noexcept
{
    for (size_t at = 0; at < size;) {
        const ssize_t wrote = ::write(STDERR_FILENO, bytes + at, size - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        at += static_cast<size_t>(wrote);
    }
}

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
    try {
        WriteConsoleLine(std::string("corvello: ") + kept);
    } catch (...) {
        // The console's writer needs memory too; the line itself needs none.
        char line[sizeof text + 16];
        const int length = std::snprintf(line, sizeof line, "corvello: %s\n", kept);
        if (length > 0)
            WriteDirect(line, std::min(static_cast<size_t>(length), sizeof line - 1));
    }
}

}  // namespace host
