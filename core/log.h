#pragma once

// The diagnostic call of every subsystem:
//
//     Log(channel, format, args...)
//
// Channels: 0 information, 1 warnings, 2 errors, 4 trace, 5 script trace, 6 draw trace.
// The format is that of FormatText (core/format_text.h), with typed arguments.
//
// Output is off by default and a disabled channel costs one relaxed atomic load. Warnings and
// errors (channels 1 and 2) are always kept: the most recent lines stay in a small ring, so that
// when a script or data error ends the program the application can print what led to it.
// LogStatus lines (the run's state that the error channel records: screen figures at start-up,
// suspend and resume) go where their channel goes but stay out of that ring. LogSetVerbose sends
// every line to the console (host::WriteConsoleLine); LogSetSink hands every enabled line to a
// callback (tests, a log window). Log may be called from any thread.
//
// One way for a line to travel: it is formatted once, by Log or by LogSink::LogText, and handed
// to LogSink::WriteLine. The console, the callback, and the application's logger object with
// its file sink (core/logging.h) are all LogSinks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format_text.h"

enum LogChannel : int {
    kLogInfo = 0,
    kLogWarning = 1,
    kLogError = 2,
    kLogTrace = 4,
    kLogScriptTrace = 5,
    kLogDrawTrace = 6,
};

class LogSink {
public:
    virtual ~LogSink() = default;

    // One formatted line, without a line end.
    virtual void WriteLine(int channel, const char* line) = 0;

    // The front end of the logger object: formats the message into one line and writes it. A
    // null format writes the line "LogTextVA NULL".
    template <typename... Args>
    void LogText(int channel, const char* format, const Args&... args)
    {
        const formatdetail::ArgArray<Args...> a(args...);
        LogTextVA(channel, format, a.items, sizeof...(Args));
    }
    void LogTextVA(int channel, const char* format, const FormatArg* args, size_t argCount);
};

namespace logdetail {
// Bit n set: channel n is formatted. Bits 1 and 2 (warnings, errors) are always set.
extern std::atomic<uint32_t> gChannelMask;

// kept: the line goes into the ring of recent warnings and errors (when its channel is one).
void Emit(int channel, const char* format, const FormatArg* args, size_t argCount, bool kept = true);

inline bool Enabled(int channel)
{
    return static_cast<unsigned>(channel) < 32 &&
           ((gChannelMask.load(std::memory_order_relaxed) >> channel) & 1u) != 0;
}
}  // namespace logdetail

template <typename... Args>
inline void Log(int channel, const char* format, const Args&... args)
{
    if (!logdetail::Enabled(channel)) [[likely]]
        return;
    const formatdetail::ArgArray<Args...> a(args...);
    logdetail::Emit(channel, format, a.items, sizeof...(Args));
}

// A line of the run's state, not of a fault (the error channel's start-up figures, suspend and
// resume): like Log, but never part of a failure's recap.
template <typename... Args>
inline void LogStatus(int channel, const char* format, const Args&... args)
{
    if (!logdetail::Enabled(channel))
        return;
    const formatdetail::ArgArray<Args...> a(args...);
    logdetail::Emit(channel, format, a.items, sizeof...(Args), false);
}

// Whether a channel's lines are formatted now, for callers that would build arguments first.
inline bool LogChannelEnabled(int channel)
{
    return logdetail::Enabled(channel);
}

// Every line of every channel but the traces to stderr (the --verbose switch), or only the kept
// errors.
void LogSetVerbose(bool verbose);
// The trace channels (5 and 6: a line per script command, machine instruction, file read and
// drawing) to stderr (the --trace switch).
void LogSetTrace(bool trace);
bool LogIsVerbose();

// Receives each formatted line of an enabled channel, from the calling thread. Pass an empty
// function to remove it. With a sink set, every channel is enabled.
using LogLineSink = std::function<void(int channel, const char* line)>;
void LogSetSink(LogLineSink sink);

// The most recent warning and error lines (channels 1 and 2, without LogStatus lines), oldest
// first; the ring holds kLogRecentErrorCount of them. LogRecentErrors: the errors among them.
constexpr size_t kLogRecentErrorCount = 16;
struct LogRecentLine {
    int channel;
    std::string text;
};
std::vector<LogRecentLine> LogRecentLines();
std::vector<std::string> LogRecentErrors();
void LogClearRecentErrors();

// A line as the console shows it: the engine's '\\' path separators become '/'.
std::string LogConsoleText(std::string_view line);

// Longest line kept or printed; longer lines are cut.
constexpr size_t kLogMaxLine = 1024;
