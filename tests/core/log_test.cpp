/*
 * Tests the free logging functions, whose state is shared by the whole process: a ring of recent
 * lines, a sink and a verbose switch. A Log call on a valid channel formats its line and offers it
 * to the sink; warnings and errors also enter the ring, which is read back oldest first. The
 * fixture clears the ring around each test and removes the sink afterwards, so no test sees the
 * lines of another.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { LogClearRecentErrors(); }
    void TearDown() override
    {
        // A sink may hold references to a test's locals, so it must not stay installed once the
        // test is over.
        LogSetSink({});
        LogSetVerbose(false);
        LogClearRecentErrors();
    }
};

TEST_F(LogTest, ErrorsAreKeptEvenWhenOutputIsOff)
{
    Log(kLogInfo, "info %d", 1);
    Log(kLogTrace, "trace");
    Log(kLogError, "IndexOutOfBounds in CBuffer. i=%d length=%d", 5, 3);
    const auto errors = LogRecentErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "IndexOutOfBounds in CBuffer. i=5 length=3");
}

// A failure's recap is the run's own warnings and errors: status lines of the error channel
// (start-up figures, suspend and resume) go to the console and the sinks but not into the ring.
TEST_F(LogTest, TheRingKeepsWarningsAndErrorsButNoStatusLines)
{
    LogStatus(kLogError, "DispX=%d DispY=%d", 240, 320);
    Log(kLogWarning, "tile %d is beyond its tile set", 9);
    Log(kLogInfo, "info");
    Log(kLogError, "invalid object id");
    const auto lines = LogRecentLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].channel, kLogWarning);
    EXPECT_EQ(lines[0].text, "tile 9 is beyond its tile set");
    EXPECT_EQ(lines[1].channel, kLogError);
    EXPECT_EQ(lines[1].text, "invalid object id");
    EXPECT_EQ(LogRecentErrors(), std::vector<std::string>{"invalid object id"});

    LogCapture sink;
    LogStatus(kLogError, "resumed %d", 0);
    EXPECT_TRUE(sink.Saw(kLogError, "resumed 0"));
    EXPECT_EQ(LogRecentLines().size(), 2u);
}

TEST_F(LogTest, RingKeepsTheMostRecentErrors)
{
    // Five lines more than the ring holds push out e0 to e4, so the oldest left is e5 and the
    // newest has the number kLogRecentErrorCount + 4.
    for (int i = 0; i < static_cast<int>(kLogRecentErrorCount) + 5; ++i)
        Log(kLogError, "e%d", i);
    const auto errors = LogRecentErrors();
    ASSERT_EQ(errors.size(), kLogRecentErrorCount);
    EXPECT_EQ(errors.front(), "e5");
    char newest[16];
    std::snprintf(newest, sizeof newest, "e%zu", kLogRecentErrorCount + 4);
    EXPECT_EQ(errors.back(), newest);
}

TEST_F(LogTest, SinkSeesEveryChannel)
{
    struct Line {
        int channel;
        std::string text;
    };
    std::vector<Line> lines;
    LogSetSink([&](int channel, const char* line) {
        // The text is copied into a std::string, so the checks below do not depend on how long the
        // sink's pointer stays valid.
        lines.push_back({channel, line});
    });
    Log(kLogInfo, "start %s", "ok");
    Log(kLogDrawTrace, "draw %x", 255);
    Log(99, "odd channel");  // out of range: never formatted
    LogSetSink({});
    Log(kLogInfo, "after");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].channel, kLogInfo);
    EXPECT_EQ(lines[0].text, "start ok");
    EXPECT_EQ(lines[1].text, "draw ff");
}

TEST_F(LogTest, LongLinesAreCut)
{
    const std::string big(kLogMaxLine * 2, 'x');
    Log(kLogError, "%s", big.c_str());
    const auto errors = LogRecentErrors();
    ASSERT_EQ(errors.size(), 1u);
    // One character less than kLogMaxLine is kept, the room a closing NUL takes.
    EXPECT_EQ(errors[0].size(), kLogMaxLine - 1);
}

TEST_F(LogTest, ManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Log(kLogError, "thread %d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    // The 800 lines arrive in no fixed order, so the test checks just that the ring is full and
    // that each kept line starts as a whole line does.
    const auto errors = LogRecentErrors();
    EXPECT_EQ(errors.size(), kLogRecentErrorCount);
    for (const auto& e : errors)
        EXPECT_EQ(e.rfind("thread ", 0), 0u);
}

}  // namespace
