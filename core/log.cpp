/*
 * Routes log lines to the console, to a callback sink and to a ring of recent lines. The switches,
 * the sink and the ring share one LogState behind a mutex, and each setter recomputes gChannelMask
 * from them before releasing it. Emit formats on the stack, takes the lock to store the line and
 * copy the routing, and writes after the lock is released.
 */
#include "core/log.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "host/console.h"

namespace logdetail {
// Equals what UpdateMask stores with both switches off and no sink, so the mask is right before
// any setter has run.
std::atomic<uint32_t> gChannelMask{(1u << kLogWarning) | (1u << kLogError)};
}  // namespace logdetail

namespace {

// The --verbose output: "<channel letter> <line>".
class ConsoleLogSink : public LogSink {
public:
    void WriteLine(int channel, const char* line) override;
};

// The callback of LogSetSink.
class CallbackLogSink : public LogSink {
public:
    explicit CallbackLogSink(LogLineSink callback) : callback_(std::move(callback)) {}
    void WriteLine(int channel, const char* line) override { callback_(channel, line); }

private:
    LogLineSink callback_;
};

struct LogState {
    std::mutex mutex;
    bool verbose = false;
    bool trace = false;
    // Shared, so that a line being written keeps its sink alive while another thread replaces it.
    std::shared_ptr<LogSink> sink;
    std::deque<LogRecentLine> recentLines;
};

LogState& State()
{
    // Built on first use, so logging also works while other static objects are still being
    // constructed.
    static LogState state;
    return state;
}

constexpr uint32_t kTraceChannels = (1u << kLogScriptTrace) | (1u << kLogDrawTrace);
// Formatted whatever the switches say: they feed the ring of recent lines.
constexpr uint32_t kKeptChannels = (1u << kLogWarning) | (1u << kLogError);

// The channels printed on the console. Called with the mutex held.
uint32_t ConsoleMask(const LogState& s)
{
    // verbose adds everything but the trace channels and trace adds only those, so neither switch
    // implies the other.
    uint32_t mask = 1u << kLogError;
    if (s.verbose)
        mask |= ~kTraceChannels;
    if (s.trace)
        mask |= kTraceChannels;
    return mask;
}

// Called with the mutex held.
void UpdateMask(const LogState& s)
{
    // A sink receives every channel, whatever the console switches say.
    logdetail::gChannelMask.store(s.sink ? 0xFFFFFFFFu : ConsoleMask(s) | kKeptChannels, std::memory_order_relaxed);
}

char ChannelLetter(int channel)
{
    // Indexed by channel number, so the order must follow the channel constants; 3 and numbers
    // outside 0 to 6 print "?".
    static const char letters[] = "IWE?TSD";
    return channel >= 0 && channel < 7 ? letters[channel] : '?';
}

void ConsoleLogSink::WriteLine(int channel, const char* line)
{
    host::WriteConsoleLine(std::string{ChannelLetter(channel), ' '} + LogConsoleText(line));
}

ConsoleLogSink& Console()
{
    static ConsoleLogSink console;
    return console;
}

}  // namespace

void LogSink::LogTextVA(int channel, const char* format, const FormatArg* args, size_t argCount)
{
    if (!format) {
        LogText(channel, "LogTextVA NULL");
        return;
    }
    char small[kLogMaxLine];
    const int length = FormatTextArgs(small, sizeof(small), format, args, argCount);
    // The count leaves out the zero, so a length equal to the buffer size has already been cut and
    // needs the second pass on the heap.
    if (length < static_cast<int>(sizeof(small))) {
        WriteLine(channel, small);
        return;
    }
    // The logger object's lines are not cut.
    std::string line(static_cast<size_t>(length) + 1, '\0');
    FormatTextArgs(line.data(), line.size(), format, args, argCount);
    WriteLine(channel, line.c_str());
}

namespace logdetail {

void Emit(int channel, const char* format, const FormatArg* args, size_t argCount, bool kept)
{
    char line[kLogMaxLine];
    // Unlike LogTextVA, this cuts a line at kLogMaxLine - 1 characters.
    FormatTextArgs(line, sizeof(line), format, args, argCount);

    LogState& s = State();
    std::shared_ptr<LogSink> sink;
    bool console;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (kept && ((kKeptChannels >> channel) & 1u) != 0) {
            // Lines enter one at a time under the lock, so the size cannot pass the limit and
            // testing for equality is enough.
            if (s.recentLines.size() == kLogRecentErrorCount)
                s.recentLines.pop_front();
            // A line that cannot be kept is only not repeated at the end: logging never throws.
            try {
                s.recentLines.push_back({channel, line});
            } catch (const std::bad_alloc&) {
            }
        }
        // Writing from this copy after unlocking lets a sink call the log functions without
        // deadlocking on the mutex. In return, a sink may be entered by several threads at once.
        sink = s.sink;
        // With both switches off nothing is printed, not even errors, although ConsoleMask
        // includes them.
        console = (s.verbose || s.trace) && ((ConsoleMask(s) >> channel) & 1u) != 0;
    }
    // A status line is the run's state, not a fault: the console labels it information
    // whatever channel it travels on.
    try {
        if (console)
            Console().WriteLine(kept ? channel : kLogInfo, line);
        if (sink)
            sink->WriteLine(channel, line);
    } catch (const std::bad_alloc&) {
        if (console)
            host::WriteConsoleLine(line);
    }
}

}  // namespace logdetail

void LogSetVerbose(bool verbose)
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.verbose = verbose;
    UpdateMask(s);
}

std::string LogConsoleText(std::string_view line)
{
    std::string text(line);
    // Only console output is changed this way; the sink and the ring get the line as formatted.
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void LogSetTrace(bool trace)
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.trace = trace;
    UpdateMask(s);
}

bool LogIsVerbose()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.verbose;
}

void LogSetSink(LogLineSink sink)
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An empty callback removes the sink, and the mask narrows again to the console and kept
    // channels.
    s.sink = sink ? std::make_shared<CallbackLogSink>(std::move(sink)) : nullptr;
    UpdateMask(s);
}

std::vector<LogRecentLine> LogRecentLines()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Returns a copy, so the caller can walk it without the lock while new lines arrive.
    return {s.recentLines.begin(), s.recentLines.end()};
}

std::vector<std::string> LogRecentErrors()
{
    std::vector<std::string> errors;
    // LogRecentLines takes the mutex itself, so it must not be held here. The lines are a private
    // copy, which is why their texts can be moved out.
    for (LogRecentLine& line : LogRecentLines()) {
        if (line.channel == kLogError)
            errors.push_back(std::move(line.text));
    }
    return errors;
}

void LogClearRecentErrors()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.recentLines.clear();
}
