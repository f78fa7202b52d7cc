// Whole-program runs of scripted input as the package sees it: the soft keys, pressed and let go,
// reach it at each press and each release (both engines); the stylus and its drag keys reach the
// machine in frame pixels; and while the text-input dialog is open the keys and the stylus act on
// the dialog (the left soft key applies, the right one cancels), without the game seeing them.
// window_test.cpp runs the same through the real window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stylus_session.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;
using Lines = std::vector<std::string>;

// Soft key 1 twice, pressed and released in one frame or held over frames.
struct Presses {
    const char* name;
    const char* input;
    int secondPress;  // the frame of the second press
};
constexpr Presses kPresses[] = {
    {"pressed and let go in one frame", "3 key SOFT1\n6 key SOFT1\n", 6},
    {"held over frames", "3 down SOFT1\n5 up SOFT1\n7 down SOFT1\n9 up SOFT1\n", 7},
};

// The command script logs 1 at a press of slot 4, 2 and then 4 (not held) at a release, and ends
// the program at the second press.
TEST(InputProgram, ACommandScriptSeesEveryPressAndReleaseAndEndsAtTheSecondPress)
{
    for (const Presses& c : kPresses) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "40", "--input",
                              dir.Write("in.txt", c.input), FixturePath("soft_keys")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::StatusLines(r.err), (Lines{"1", "2", "4", "1"})) << r.err;
        const std::string last = "frame " + std::to_string(c.secondPress) + " at";
        const std::string after = "frame " + std::to_string(c.secondPress + 1) + " at";
        EXPECT_NE(r.err.find(last), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(after), std::string::npos) << "the second press ends the program\n" << r.err;
    }
}

// The machine's listener prints 5000 + the code for a key down, 3000 + the slot for a game key
// pressed, 6000 + the code for a key up, 4000 + the slot for a game key released and then
// isKeyHeld of that slot.
TEST(InputProgram, TheMachineHearsEveryPressAndReleaseOfBothSoftKeys)
{
    const Lines left = {"5112", "3004", "6112", "4004", "0"};
    const Lines right = {"5113", "3006", "6113", "4006", "0"};
    for (const Presses& c : kPresses) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "14", "--input",
                              dir.Write("in.txt", std::string(c.input) + "12 key SOFT2\n"), FixturePath("soft_keys_vm")});
        ASSERT_EQ(r.status, 0) << r.err;
        Lines expected = left;
        expected.insert(expected.end(), left.begin(), left.end());
        expected.insert(expected.end(), right.begin(), right.end());
        EXPECT_EQ(testsupport::PrintedLines(r.err), expected) << r.err;
    }
}

// Two dialogs on a line that holds "abc" (an answer keeps to its three characters' room); after
// each the script logs the line's length and first character, and 90 to 93 if either soft key
// reached its key tables.
TEST(InputProgram, TheSoftKeysApplyAndCancelTheTextInputDialog)
{
    const struct {
        const char* name;
        const char* input;
        Lines statuses;
    } cases[] = {
        {"left applies, right cancels", "2 type xyz\n2 key SOFT1\n4 type q\n4 key SOFT2\n", {"3", "120", "3", "120"}},
        {"right cancels, left applies", "2 type xyz\n2 key SOFT2\n4 type q\n4 key SOFT1\n", {"3", "97", "1", "113"}},
        {"held over frames: the release acts", "2 type xyz\n2 down SOFT1\n3 up SOFT1\n4 type q\n4 down SOFT2\n5 up SOFT2\n",
         {"3", "120", "3", "120"}},
        {"Enter applies and Escape cancels, as in the window", "2 type xyz\n2 key ENTER\n4 type q\n4 key ESCAPE\n",
         {"3", "120", "3", "120"}},
        {"a tap on Apply, then on the frame and on Cancel", "2 type xyz\n2 tap 60 300\n4 type q\n4 tap 100 100\n4 tap 180 300\n",
         {"3", "120", "3", "120"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "12", "--input",
                              dir.Write("in.txt", c.input), FixturePath("text_input_soft_keys")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::StatusLines(r.err), c.statuses) << r.err;
        EXPECT_NE(r.err.find("frame 12 at"), std::string::npos) << "the run goes on to its last frame\n" << r.err;
    }
}

// A press, drags right, down-right and back near the press point, the release and a tap. The
// listener prints each stylus event as 7 (pressed), 8 (released) or 9 (dragged) times 1000000 +
// x times 1000 + y, and the drag keys as 3000 + the slot pressed, 4000 + the slot released: right
// is 20, down-right its two slots 22 and 20. On a screen of twice the pixels the points double.
TEST(InputProgram, TheStylusAndItsDragKeysReachTheMachine)
{
    for (const apptest::StylusScreen& c : apptest::StylusScreens()) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--verbose", "--frames", "10", "--input",
                                         dir.Write("in.txt", apptest::kStylusInput)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(FixturePath("stylus_vm"));
        auto r = RunCorvello(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::PrintedLines(r.err), c.printed) << r.err;
    }
}

}  // namespace
