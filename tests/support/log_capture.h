#pragma once

// Collects every line logged while it lives, on every channel (a sink turns them all on).

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture()
    {
        LogSetSink([this](int channel, const char* line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(channel, line);
        });
    }
    ~LogCapture() { LogSetSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The exact line was logged, on any channel / on this channel.
    bool Saw(const std::string& text) const { return Find(-1, text); }
    bool Saw(int channel, const std::string& text) const { return Find(channel, text); }

    // How many lines pass the test.
    template <typename Test>
    size_t Count(Test test) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                 [&](const auto& entry) { return test(entry.second); }));
    }

    // Every line, one a row, for failure messages.
    std::string All() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string all;
        for (const auto& [channel, line] : lines_)
            all += std::to_string(channel) + ": " + line + "\n";
        return all;
    }

private:
    bool Find(int channel, const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& entry) {
            return (channel < 0 || entry.first == channel) && entry.second == text;
        });
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace testsupport
