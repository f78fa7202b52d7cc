// Whole-program runs of class-based packages calling the natives: printed numbers and strings,
// the text-input dialog, threads in priority order, purged input and the end by a failed assertion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::PrintedLines;
using testsupport::RunCorvello;

// The main code prints 42 and starts threads of priorities 5 and 1, which print from the next
// frame, lowest number first. The listener's first key callback purges the queued key events:
// the release of key 5 is dropped, the later keys arrive whole.
TEST(NativesProgramTest, PrintedLinesThreadsAndPurgedKeys)
{
    testsupport::TempDir dir;
    const std::string keys = dir.Write("in.txt", "3 key 5\n3 key 6\n3 key 7\n6 key 8\n");
    auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "10", "--input", keys,
                          FixturePath("engine_natives")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PrintedLines(r.err), (std::vector<std::string>{"42", "1", "5", "1053", "1054", "1054", "1055", "1055",
                                                        "1056", "1056"}))
        << r.err;
    // Without --verbose the lines are not printed.
    auto quiet = RunCorvello({"--headless", "--virtual-clock", "--frames", "3", FixturePath("engine_natives")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(PrintedLines(quiet.err).empty()) << quiet.err;
}

// The main code prints a string, then opens the text-input dialog on it twice: the first is
// answered, the second cancelled, and the string keeps the answer.
TEST(NativesProgramTest, PrintedStringsAndTextInputAnsweredThenCancelled)
{
    testsupport::TempDir dir;
    const std::string input = dir.Write("in.txt", "2 text \"hello\"\n4 text-cancel\n");
    auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "8", "--input", input,
                          FixturePath("engine_natives_text")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PrintedLines(r.err), (std::vector<std::string>{"start", "hello", "hello"})) << r.err;
}

// The package sizes its view by a screen area larger than the screen, loads its sprite font,
// prints 7 and fails an assertion with "lives<0": frame 12 is the last and shows the assertion
// screen, centred on the screen; the message is printed and the status is 2.
TEST(NativesProgramTest, AFailedAssertionEndsTheProgram)
{
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208", "--depth", d,
                              "--frames", "30", "--screenshot", "12:" + dir.File("12.png"), "--screenshot",
                              "13:" + dir.File("13.png"), FixturePath("engine_natives_assert")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("corvello: Assertion: lives<0\n"), std::string::npos) << r.err;
        EXPECT_EQ(PrintedLines(r.err), (std::vector<std::string>{"7"})) << r.err;  // nothing runs after it
        EXPECT_EQ(golden::CompareShotWithGolden(dir.File("12.png"), "vm/assertion_" + d + ".png"), "");
        EXPECT_FALSE(std::filesystem::exists(dir.File("13.png"))) << "the assertion screen is the last frame";
    }
}

}  // namespace

namespace {

// In the folder's own package: hasExitedPackage 0, an unknown package answers 0, and
// exitPackage ends the program with status 0 long before its frames run out.
TEST(NativesProgramTest, ExitPackageInTheFoldersPackageEndsTheProgram)
{
    auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "100000",
                          testsupport::FixturePath("engine_vm_exit")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> printed = PrintedLines(r.err);
    ASSERT_GE(printed.size(), 2u) << r.err;
    EXPECT_EQ(printed[0], "0");
    EXPECT_EQ(printed[1], "0");
}

}  // namespace
