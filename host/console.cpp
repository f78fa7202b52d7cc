#include "host/console.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "host/stop_signal.h"

namespace host {

namespace {

// The length of the valid UTF-8 sequence at text[at] of a printable character (not a C1
// control), or 0.
size_t PrintableSequence(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3fu);
    }
    // Overlong forms, UTF-16 surrogates, past U+10FFFF, and the C1 controls.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code <= 0x9f)
        return 0;
    return length;
}

}  // namespace

std::string ConsoleSafeText(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<uint8_t>(text[at]);
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
            safe.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        if (const size_t length = c >= 0x80 ? PrintableSequence(text, at) : 0) {
            safe.append(text.substr(at, length));
            at += length;
            continue;
        }
        safe += {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
        ++at;
    }
    return safe;
}

namespace {

// Console lines are written by a thread of their own, so that a console nobody reads (a pipe to a
// paused pager) holds the line's writer only until a stop is asked for: the writer waits for its
// line as it would for the write, and gives up once the stop signal or the frame watchdog raised
// the stop flag, within kStopWait of the stop in all.
constexpr auto kStopWait = std::chrono::milliseconds(1000);
// How often a waiting writer looks at the stop flag.
constexpr auto kStopLook = std::chrono::milliseconds(50);
// What may wait for the console once lines are no longer waited for; later lines are dropped.
constexpr size_t kMostUnwritten = 1 << 20;

struct ConsoleState {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable written;
    std::string pending;  // handed over, not yet taken by the writing thread
    uint64_t queued = 0;  // bytes handed over in all
    uint64_t done = 0;    // bytes the writing thread is through with
    uint64_t dropped = 0; // lines given up since the last note of them
    bool writing = false; // the writing thread runs
};

// Replaced in a child made by fork, which has none of the parent's threads.
ConsoleState* state = new ConsoleState;

std::atomic<int64_t> stopDeadline{0};  // steady-clock nanoseconds; 0 until a stop is seen

void WriteAll(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t wrote = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A pipe whose reader went away, a terminal hung up: the run has nobody left to tell
        // and stops, as when SIGPIPE or SIGHUP ended it, but through the engine's own end.
        if (wrote < 0 && (errno == EPIPE || errno == EIO))
            RaiseStopFlagUnlessRaised(kStopConsoleGone);
        if (wrote <= 0)
            return;  // no console to tell
        at += static_cast<size_t>(wrote);
    }
}

void WriteLines(ConsoleState* s)
{
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->work.wait(lock, [s] { return !s->pending.empty() || s->dropped != 0; });
        std::string text = std::move(s->pending);
        s->pending.clear();
        const uint64_t handed = s->queued;
        if (const uint64_t dropped = std::exchange(s->dropped, 0)) {
            char note[96];
            std::snprintf(note, sizeof note,
                          "corvello: %llu more lines were not written: the console was not read\n",
                          static_cast<unsigned long long>(dropped));
            try {
                text += note;
            } catch (const std::bad_alloc&) {
                WriteAll(text);
                text.clear();
                WriteAll(note);
            }
        }
        lock.unlock();
        WriteAll(text);
        lock.lock();
        s->done = handed;
        s->written.notify_all();
    }
}

void ForkChild()
{
    // The parent's lock stays taken in the old state, which only the parent's threads knew.
    state = new ConsoleState;
}

void ForkPrepare()
{
    state->mutex.lock();
}

void ForkParent()
{
    state->mutex.unlock();
}

// The steady time until which a writer still waits for its line; nothing while no stop is asked.
std::optional<std::chrono::steady_clock::time_point> StopDeadline()
{
    if (StopSignal() == 0) {
        // A flag lowered again (tests do) starts the next stop's wait afresh, also in a child
        // made by fork.
        stopDeadline.store(0, std::memory_order_relaxed);
        return std::nullopt;
    }
    using namespace std::chrono;
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    int64_t none = 0;
    stopDeadline.compare_exchange_strong(none, now + duration_cast<nanoseconds>(kStopWait).count());
    return steady_clock::time_point(nanoseconds(stopDeadline.load()));
}

// The line written at once with nothing allocated, for when the writer cannot have the memory
// it needs: every byte outside printable ASCII but the tab becomes '?'.
void WriteDirect(std::string_view line) noexcept
{
    char chunk[256];
    size_t used = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        const bool end = i == line.size();
        const unsigned char c = end ? '\n' : static_cast<unsigned char>(line[i]);
        chunk[used++] = end || c == '\t' || (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        if (used == sizeof chunk || end) {
            WriteAll(std::string_view(chunk, used));
            used = 0;
        }
    }
}

}  // namespace

void WriteConsoleLine(std::string_view line)
{
    std::string text;
    try {
        text = ConsoleSafeText(line);
        text.push_back('\n');
    } catch (const std::bad_alloc&) {
        WriteDirect(line);
        return;
    }
    (void)StopDeadline();
    static const bool forkHandled = pthread_atfork(ForkPrepare, ForkParent, ForkChild) == 0;
    (void)forkHandled;
    ConsoleState* s = state;
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!s->writing) {
        try {
            std::thread(WriteLines, s).detach();
            s->writing = true;
        } catch (const std::system_error&) {
            // No thread to be had: the line is written here, as it always could be.
            lock.unlock();
            WriteAll(text);
            return;
        } catch (const std::bad_alloc&) {
            lock.unlock();
            WriteAll(text);
            return;
        }
    }
    if (StopSignal() != 0 && s->queued - s->done + text.size() > kMostUnwritten) {
        ++s->dropped;
        return;
    }
    try {
        s->pending += text;
    } catch (const std::bad_alloc&) {
        lock.unlock();
        WriteAll(text);
        return;
    }
    s->queued += text.size();
    const uint64_t mine = s->queued;
    s->work.notify_one();
    while (s->done < mine) {
        const auto deadline = StopDeadline();
        const auto look = std::chrono::steady_clock::now() + kStopLook;
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return;  // left to the writing thread, for when the console is read again
        s->written.wait_until(lock, deadline ? std::min(look, *deadline) : look);
    }
}

}  // namespace host
