#pragma once

// The logger object of the application: a dispatcher that routes lines by channel to sinks, and
// the one sink it makes, which appends lines to "/enginelog.txt". Both are LogSinks (core/log.h):
// a message is formatted once by LogSink::LogText and the line travels on. The Log call does not
// feed this logger, so the file stays untouched in normal operation.

#include <cstddef>
#include <memory>
#include <vector>

#include "core/log.h"

// Appends one CR LF line per message to "/enginelog.txt" (the data folder's "enginelog.txt"),
// opening and closing the file for every line so that each is on storage when the call returns.
// A line that cannot be written is dropped.
class FileLogSink : public LogSink {
public:
    void WriteLine(int channel, const char* line) override;

    static constexpr const char* kFileName = "/enginelog.txt";
};

class LogDispatcher : public LogSink {
public:
    // Makes one FileLogSink and registers it for channels 0 to 4.
    LogDispatcher();
    ~LogDispatcher() override;

    // Takes the first free slot (a null sink frees none: it fills a slot that the next
    // registration reuses), else a new one. The dispatcher does not own the sink.
    void AddSink(int channel, LogSink* sink);
    // Hands the line to every sink registered for its channel, in registration order.
    void WriteLine(int channel, const char* line) override;

    size_t SlotCount() const { return slots_.size(); }

private:
    struct Slot {
        LogSink* sink = nullptr;
        int channel = 0;
    };
    std::vector<Slot> slots_;
    std::unique_ptr<FileLogSink> ownedSink_;
};
