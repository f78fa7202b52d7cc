// The SDL window under a virtual X server (the app_window ctest entry runs these through
// tools/with_xvfb.py; elsewhere they are skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "one_module_package.h"
#include "stylus_session.h"
#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::FixturePath;

bool UnderVirtualDisplay()
{
    const char* flag = std::getenv("CORVELLO_XVFB");
    return flag != nullptr && std::string(flag) == "1" && std::getenv("DISPLAY") != nullptr;
}

// The display libraries that SDL loads keep allocations to the end of the process; leaks of
// our own code are checked by the headless runs.
const std::pair<std::string, std::string> kNoLeakCheck = {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"};

// Every wait of these tests is for what it checks (the program's end, a line, a file); the bounds
// only end a broken run, far beyond what a machine whose cores are all busy takes (a window run's
// frames take many times longer there than on an idle machine).
constexpr int kHangGuardMs = 10 * 60 * 1000;
constexpr std::chrono::milliseconds kHangGuard{kHangGuardMs};

testsupport::ProgramResult RunInWindow(const std::vector<std::string>& args, const testsupport::EnvList& env)
{
    return testsupport::RunCorvello(args, env, kHangGuardMs);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The link opener of the window tests: it writes each link it is given as a line of dir/opened.
std::string CountingOpener(const testsupport::TempDir& dir)
{
    const std::string opener = dir.Write("opener.sh", "#!/bin/sh\necho \"$1\" >> '" + dir.File("opened") + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    return opener;
}

std::string Opened(const testsupport::TempDir& dir)
{
    const auto bytes = dir.Get("opened");
    return std::string(bytes.begin(), bytes.end());
}

TEST(WindowTest, ShowsFramesSuspendsOnFocusLossAndEndsOnEscape)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    const std::string script = "4 screenshot " + dir.File("shot.png") +
                               "\n"
                               "6 focus-loss\n"
                               "7 focus-gain\n"
                               "12 key ESCAPE\n";
    auto r = RunInWindow({"--virtual-clock", "--frames", "1000", "--verbose", "--scale", "2", "--input",
                                       dir.Write("in.txt", script), FixturePath("shell_minimal")},
                                      {{"CORVELLO_INSTANCE_KEY", "window-test-" + dir.Path()}, kNoLeakCheck});
    ASSERT_EQ(r.status, 0) << r.err;
    testsupport::RgbImage image;
    std::string error;
    ASSERT_TRUE(testsupport::ReadPng(dir.File("shot.png"), image, &error)) << error;
    EXPECT_EQ(image.width, 240);
    EXPECT_EQ(image.height, 320);

    // Frames 1-5, the suspension with no frame in it, then frames 6-11 and Escape.
    const size_t suspendedAt = r.err.find("suspended ");
    const size_t resumedAt = r.err.find("resumed ", suspendedAt);
    ASSERT_NE(suspendedAt, std::string::npos) << r.err;
    ASSERT_NE(resumedAt, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(suspendedAt, resumedAt - suspendedAt).find("frame "), std::string::npos);
    EXPECT_NE(r.err.find("frame 5 at"), std::string::npos);
    EXPECT_LT(r.err.find("frame 5 at"), suspendedAt);
    EXPECT_GT(r.err.find("frame 6 at"), resumedAt) << "frames resume";
    EXPECT_NE(r.err.find("frame 11 at"), std::string::npos);
    EXPECT_EQ(r.err.find("frame 12 at"), std::string::npos) << "Escape ended the program";
    EXPECT_EQ(Count(r.err, "suspended "), 1u);
}

// The window's soft keys, as its keyboard gives them: every press and every release reaches the
// package. The machine's listener prints 5000 + the code for a key down, 3000 + the slot for a
// game key pressed, 6000 + the code for a key up, 4000 + the slot released and then isKeyHeld of
// the slot; the command script logs 1 at a press, 2 and 4 (not held) at a release and ends the
// program at the second press.
TEST(WindowTest, SoftKeysReachThePackageAtEveryPressAndRelease)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    const std::string input = dir.Write("in.txt", "3 key SOFT1\n6 down SOFT1\n8 up SOFT1\n10 key SOFT2\n");
    auto machine = RunInWindow({"--virtual-clock", "--frames", "14", "--verbose", "--input", input,
                                             FixturePath("soft_keys_vm")},
                                            {{"CORVELLO_INSTANCE_KEY", "window-soft-vm-" + dir.Path()}, kNoLeakCheck});
    ASSERT_EQ(machine.status, 0) << machine.err;
    EXPECT_EQ(testsupport::PrintedLines(machine.err),
              (std::vector<std::string>{"5112", "3004", "6112", "4004", "0", "5112", "3004", "6112", "4004", "0", "5113",
                                        "3006", "6113", "4006", "0"}))
        << machine.err;

    auto script = RunInWindow({"--virtual-clock", "--frames", "1000", "--verbose", "--input", input,
                                            FixturePath("soft_keys")},
                                           {{"CORVELLO_INSTANCE_KEY", "window-soft-" + dir.Path()}, kNoLeakCheck});
    ASSERT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(testsupport::StatusLines(script.err), (std::vector<std::string>{"1", "2", "4", "1"})) << script.err;
    EXPECT_NE(script.err.find("frame 6 at"), std::string::npos) << script.err;
    EXPECT_EQ(script.err.find("frame 7 at"), std::string::npos) << "the second press ends the program";
}

// The text-input dialog over the window: the left soft key applies what was typed, the right one
// cancels, and the game's key tables see neither (the script logs 90 to 93 if they did); a click
// on a button does the same, and one beside them nothing. After each dialog the script logs the
// length and first character of its line, which holds "abc".
TEST(WindowTest, SoftKeysApplyAndCancelTheTextInputDialog)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    const struct {
        const char* input;
        std::vector<std::string> statuses;
    } cases[] = {
        {"2 type xyz\n2 key SOFT1\n4 type q\n4 key SOFT2\n", {"3", "120", "3", "120"}},
        {"2 type xyz\n2 key SOFT2\n4 type q\n4 down SOFT1\n5 up SOFT1\n", {"3", "97", "1", "113"}},
        {"2 type xyz\n2 tap 60 300\n4 type q\n4 tap 100 100\n4 tap 180 300\n", {"3", "120", "3", "120"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        testsupport::TempDir dir;
        auto r = RunInWindow({"--virtual-clock", "--frames", "12", "--verbose", "--input",
                                           dir.Write("in.txt", c.input), FixturePath("text_input_soft_keys")},
                                          {{"CORVELLO_INSTANCE_KEY", "window-dialog-" + dir.Path()}, kNoLeakCheck});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::StatusLines(r.err), c.statuses) << r.err;
    }
}

// The window's mouse as the stylus: a press, drags right, down-right and back, the release and a
// tap reach the machine in frame pixels with their drag keys (InputProgram.TheStylusAndItsDragKeys-
// ReachTheMachine has the same headless), on a screen of twice the pixels too.
TEST(WindowTest, TheMouseIsTheStylusWithItsDragKeys)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    for (const apptest::StylusScreen& c : apptest::StylusScreens()) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--virtual-clock", "--frames", "10", "--verbose", "--input",
                                         dir.Write("in.txt", apptest::kStylusInput)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(FixturePath("stylus_vm"));
        auto r = RunInWindow(args, {{"CORVELLO_INSTANCE_KEY", "window-stylus-" + dir.Path()}, kNoLeakCheck});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::PrintedLines(r.err), c.printed) << r.err;
    }
}

// The demo in a real window: its title screen is the one the headless goldens show.
TEST(WindowTest, DemoOpensOnItsTitle)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    auto r = RunInWindow({"--virtual-clock", "--frames", "85", "--data", dir.Path(), "--screenshot",
                                       "80:" + dir.File("title.png"), CORVELLO_DEMO_DIR},
                                      {{"CORVELLO_INSTANCE_KEY", "window-demo-" + dir.Path()},
                                       {"CORVELLO_TEST_FACE", "1"},
                                       kNoLeakCheck});
    ASSERT_EQ(r.status, 0) << r.err;
    testsupport::RgbImage shot;
    testsupport::RgbImage golden;
    std::string error;
    ASSERT_TRUE(testsupport::ReadPng(dir.File("title.png"), shot, &error)) << error;
    ASSERT_TRUE(testsupport::ReadPng(std::string(CORVELLO_SOURCE_DIR) + "/tests/golden/demo/title_16.png", golden, &error))
        << error;
    ASSERT_EQ(shot.width, golden.width);
    ASSERT_EQ(shot.height, golden.height);
    EXPECT_TRUE(shot.rgb == golden.rgb) << "the window's title differs from tests/golden/demo/title_16.png";
}

TEST(WindowTest, ASecondStartBringsTheFirstWindowToTheFront)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    const testsupport::EnvList env = {{"CORVELLO_INSTANCE_KEY", "window-raise-" + dir.Path()}, kNoLeakCheck};
    testsupport::RunningProgram first(
        testsupport::CorvelloCommand({"--verbose", "--input", dir.Write("in.txt", "2 focus-loss\n"), FixturePath("shell_minimal")}),
        env);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForError("suspended", kHangGuardMs));

    auto second = RunInWindow({FixturePath("shell_minimal")}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(first.WaitForError("window brought to the front by another start", kHangGuardMs));
}

// 500 links in one frame start one opener program; the others are dropped, with one line that
// says how many. The opener is a script that counts its starts. Opening suspends the run, and
// the input script's focus-gain resumes it (a suspended run takes the next event at once).
TEST(WindowTest, ALinkLoopStartsOneOpener)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(
        dir, " text_load_file \"text\"\n set_word g1, 500\nagain:\n link_open 2\n dec g1\n goto_if_ne 0, again\n"
             "idle:\n yield\n goto idle\n",
        false, "", R"(, {"name": "text.txt", "type": "text", "lines": ["http://example.com/flood"]})");
    const std::string opener = CountingOpener(dir);
    std::filesystem::create_directories(dir.File("data"));
    auto r = RunInWindow({"--virtual-clock", "--frames", "20", "--verbose", "--data", dir.File("data"),
                                       "--input", dir.Write("in.txt", "2 focus-gain\n"), package},
                                      {{"CORVELLO_INSTANCE_KEY", "window-links-" + dir.Path()},
                                       {"CORVELLO_LINK_OPENER", opener},
                                       kNoLeakCheck});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "more links of this frame were not opened"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "499 more links of this frame were not opened"), 1u) << r.err;
    const auto opened = [&dir] { return Count(Opened(dir), "\n"); };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return opened() >= 1; }, kHangGuard));
    EXPECT_LE(opened(), 2u);
    EXPECT_EQ(Opened(dir).substr(0, 25), "http://example.com/flood\n");
    EXPECT_FALSE(dir.Has("data/opened_links.txt")) << "a display opens the link: it is not listed";
}

// A package composing a mail every frame for ten seconds starts one mail program, and the game
// goes on behind it: the next would open only once the user left the game and came back
// (LinkLauncher.AMailLinkWaitsForTheUserToComeBack). The dropped ones are told in the log.
TEST(WindowTest, AMailLoopStartsOneMailProgram)
{
    if (!UnderVirtualDisplay())
        GTEST_SKIP() << "runs under a virtual X server (ctest entry app_window)";
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(
        dir,
        ".globals 2\n"
        ".start main\n"
        ".global text 1\n"
        ".string address \"a@example.com\"\n"
        ".native compose_email id=composeEmail args=3\n"
        ".native create_string id=createOrFreeString args=2\n"
        ".native set_string id=setStringFromConstant args=2\n"
        ".native start_thread id=startThread args=3\n"
        ".slot run 0\n"
        ".class Mailer\n"
        ".vtable Mailer.run\n"
        ".event 0 run\n"
        ".class Str\n"
        ".field line\n"
        ".wellknown 14 Str.line\n"
        ".method main locals=0 args=0\n"
        "    new Str\n"
        "    store_global text\n"
        "    load_global text\n"
        "    push 1\n"
        "    call_static create_string\n"
        "    load_global text\n"
        "    push @address\n"
        "    call_static set_string\n"
        "    push 0\n"
        "    new Mailer\n"
        "    push 1\n"
        "    push 32\n"
        "    call_static start_thread\n"
        "    pop\n"
        "    yield\n"
        ".method Mailer.run locals=1 args=1\n"
        "again:\n"
        "    load_global text\n"
        "    load_global text\n"
        "    load_global text\n"
        "    call_static compose_email\n"
        "    yield\n"
        "    jmp again\n",
        true);
    const std::string opener = CountingOpener(dir);
    std::filesystem::create_directories(dir.File("data"));
    auto r = RunInWindow({"--virtual-clock", "--frames", "250", "--verbose", "--data", dir.File("data"),
                                       package},
                                      {{"CORVELLO_INSTANCE_KEY", "window-mail-" + dir.Path()},
                                       {"CORVELLO_LINK_OPENER", opener},
                                       kNoLeakCheck});
    ASSERT_EQ(r.status, 0) << r.err;
    // At the first frame that dropped one, and the rest as the run ends.
    EXPECT_EQ(Count(r.err, "more mail links were not opened"), 2u) << r.err;
    EXPECT_EQ(Count(r.err, "W 1 more mail links were not opened"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "W 248 more mail links were not opened"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "suspended "), 0u) << "a mail link leaves the game running";
    const auto opened = [&dir] { return Count(Opened(dir), "\n"); };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return opened() >= 1; }, kHangGuard));
    EXPECT_EQ(opened(), 1u);
    EXPECT_EQ(Opened(dir).substr(0, 50), "mailto:a@example.com?subject=a%40example.com&body=");
}

}  // namespace
