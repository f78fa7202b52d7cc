#include "core/log.h"

#include <deque>
#include <mutex>
#include <string>

#include "host/console.h"

namespace logdetail {
std::atomic<uint32_t> gChannelMask{1u << kLogError};
}  // namespace logdetail

namespace {

struct LogState {
    std::mutex mutex;
    bool verbose = false;
    LogLineSink sink;
    std::deque<std::string> recentErrors;
};

LogState& State()
{
    static LogState state;
    return state;
}

// Called with the mutex held.
void UpdateMask(const LogState& s)
{
    const uint32_t mask = (s.verbose || s.sink) ? 0xFFFFFFFFu : (1u << kLogError);
    logdetail::gChannelMask.store(mask, std::memory_order_relaxed);
}

char ChannelLetter(int channel)
{
    static const char letters[] = "IWE?TSD";
    return channel >= 0 && channel < 7 ? letters[channel] : '?';
}

}  // namespace

namespace logdetail {

void Emit(const void* owner, int channel, const char* format, const FormatArg* args,
          size_t argCount)
{
    char line[kLogMaxLine];
    FormatTextArgs(line, sizeof(line), format, args, argCount);

    LogState& s = State();
    LogLineSink sink;
    bool verbose;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (channel == kLogError) {
            if (s.recentErrors.size() == kLogRecentErrorCount)
                s.recentErrors.pop_front();
            s.recentErrors.emplace_back(line);
        }
        sink = s.sink;
        verbose = s.verbose;
    }
    if (verbose)
        host::WriteConsoleLine(std::string{ChannelLetter(channel), ' '} + line);
    if (sink)
        sink(owner, channel, line);
}

}  // namespace logdetail

void LogSetVerbose(bool verbose)
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.verbose = verbose;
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
    s.sink = std::move(sink);
    UpdateMask(s);
}

std::vector<std::string> LogRecentErrors()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.recentErrors.begin(), s.recentErrors.end()};
}

void LogClearRecentErrors()
{
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.recentErrors.clear();
}
