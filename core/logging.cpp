#include "core/logging.h"

#include "core/engine_file.h"
#include "core/string8.h"
#include "host/console.h"

void FileLogSink::WriteLine(int /*channel*/, const char* text)
{
    // The device's root file lives in the data folder here.
    const CString8 name(kFileName + 1);
    CEngineFile file;
    if (!file.Open(PackageFiles::kSkip, name, CEngineFile::kQuiet | CEngineFile::kAppend, false) &&
        !file.Open(PackageFiles::kSkip, name, CEngineFile::kQuiet | CEngineFile::kCreate, false))
        return;
    // The file is read on a terminal too: its lines are as safe as the console's.
    CString8 line(host::ConsoleSafeText(text).c_str());
    line.Append("\r\n");
    file.WriteText(line);
    file.Close();
}

LogDispatcher::LogDispatcher() : ownedSink_(std::make_unique<FileLogSink>())
{
    for (int channel = 0; channel <= 4; ++channel)
        AddSink(channel, ownedSink_.get());
}

LogDispatcher::~LogDispatcher() = default;

void LogDispatcher::AddSink(int channel, LogSink* sink)
{
    for (Slot& slot : slots_) {
        if (!slot.sink) {
            slot.sink = sink;
            slot.channel = channel;
            return;
        }
    }
    slots_.push_back(Slot{sink, channel});
}

void LogDispatcher::WriteLine(int channel, const char* line)
{
    for (const Slot& slot : slots_) {
        if (slot.sink && slot.channel == channel)
            slot.sink->WriteLine(channel, line);
    }
}
