/*
 * Runs ReadIniLine and the logging classes against files on disk. A DataFolder comes first in the
 * tests that touch files: its constructor points the package folder at a fixture and the data
 * folder at its own TempDir, so enginelog.txt lands where Read can fetch it. The log tests compare
 * the whole file after a step, which shows lines that are missing, doubled or out of order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "host/files.h"
#include "platform/engine_control.h"
#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

namespace {

class DataFolder {
public:
    DataFolder()
    {
        host::SetPackageDir(std::string(CORVELLO_FIXTURES_DIR) + "/engine_keys");
        host::SetDataDir(dir_.Path());
    }

    std::string Read(const std::string& name) const
    {
        const std::vector<uint8_t> bytes = dir_.Get(name);
        return {bytes.begin(), bytes.end()};
    }
    bool Exists(const std::string& name) const { return dir_.Has(name); }

private:
    testsupport::TempDir dir_;
};

TEST(IniFileTest, NumberedLines)
{
    DataFolder folder;
    CEngineControl control;
    control.SetBasePath(CString8((std::string(CORVELLO_FIXTURES_DIR) + "/engine_keys").c_str()));
    // The file: "12" CR LF "34" LF NUL "5" LF "6" (no end of line).
    const char* expected[] = {"12", "34", "", "5", "6", "", ""};
    for (int n = 0; n < 7; ++n)
        EXPECT_STREQ(ReadIniLine(&control, n).CStr(), expected[n]) << n;
    EXPECT_STREQ(ReadIniLine(&control, -1).CStr(), "");

    control.SetBasePath(CString8((std::string(CORVELLO_FIXTURES_DIR) + "/engine_nokmap").c_str()));
    host::SetPackageDir(std::string(CORVELLO_FIXTURES_DIR) + "/engine_nokmap");
    const CString8 missing = ReadIniLine(&control, 0);
    EXPECT_TRUE(missing.IsEmpty());
    // Empty and null are different states of a CString8, so both are checked.
    EXPECT_FALSE(missing.IsNull());
}

class CountingSink : public LogSink {
public:
    void WriteLine(int channel, const char*) override { channels.push_back(channel); }
    std::vector<int> channels;
};

TEST(LoggingTest, FileSinkAppendsLines)
{
    DataFolder folder;
    FileLogSink sink;
    sink.LogText(0, "first %d", 1);
    EXPECT_EQ(folder.Read("enginelog.txt"), "first 1\r\n");  // created by the first line
    sink.LogText(2, "%s and %x", "second", 255);
    // A null format is not dropped: it leaves a fixed line in the file.
    sink.LogTextVA(1, nullptr, nullptr, 0);
    EXPECT_EQ(folder.Read("enginelog.txt"), "first 1\r\nsecond and ff\r\nLogTextVA NULL\r\n");
    // A package's name in a line shows its control bytes escaped; only the line's own end is CR LF.
    sink.LogText(2, "module %s", "m\x1b]0;t\x07\r\x08");
    EXPECT_EQ(folder.Read("enginelog.txt"),
              "first 1\r\nsecond and ff\r\nLogTextVA NULL\r\nmodule m\\x1b]0;t\\x07\\x0d\\x08\r\n");
}

// The Log call cuts its lines at kLogMaxLine; the logger object's file keeps them whole.
TEST(LoggingTest, FileSinkKeepsLongLinesWhole)
{
    DataFolder folder;
    FileLogSink sink;
    // The text is 100 characters past the limit, and the "!" behind it proves that the tail
    // survived.
    const std::string longText(kLogMaxLine + 100, 'x');
    sink.LogText(0, "%s!", longText.c_str());
    EXPECT_EQ(folder.Read("enginelog.txt"), longText + "!\r\n");
}

TEST(LoggingTest, DispatcherRoutesByChannel)
{
    DataFolder folder;
    LogDispatcher dispatcher;
    EXPECT_EQ(dispatcher.SlotCount(), 5u);
    // Channels 5 and 6 have no file behind them at first, so these lines do not even create
    // enginelog.txt; channel 4 does.
    dispatcher.LogText(5, "trace line");
    dispatcher.LogText(6, "draw line");
    EXPECT_FALSE(folder.Exists("enginelog.txt"));
    dispatcher.LogText(4, "kept");
    EXPECT_EQ(folder.Read("enginelog.txt"), "kept\r\n");

    CountingSink counting;
    dispatcher.AddSink(5, nullptr);  // takes a slot...
    EXPECT_EQ(dispatcher.SlotCount(), 6u);
    dispatcher.AddSink(5, &counting);  // ...that the next registration reuses
    EXPECT_EQ(dispatcher.SlotCount(), 6u);
    // An added sink works beside the file, not in its place: "b" on channel 2 reaches both, "c" on
    // 3 only the file and "a" on 5 only the counting sink.
    dispatcher.AddSink(2, &counting);
    dispatcher.LogText(5, "a");
    dispatcher.LogText(2, "b");
    dispatcher.LogText(3, "c");
    EXPECT_EQ(counting.channels, (std::vector<int>{5, 2}));
    EXPECT_EQ(folder.Read("enginelog.txt"), "kept\r\nb\r\nc\r\n");
}

}  // namespace
