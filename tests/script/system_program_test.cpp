// Whole-program runs of the modal screens, the text input and the level halt: assembled packages,
// headless on the virtual clock, scripted input, screenshots compared exactly with goldens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;

// The screenshot against tests/golden/script/<name>.png; CORVELLO_UPDATE_GOLDEN=1 writes it.
std::string CompareShot(const std::string& shot, const std::string& name)
{
    return golden::CompareShotWithGolden(shot, "script/" + name + ".png");
}

// The ticks of the frames the frame timer ran, from a --verbose run.
std::vector<std::pair<uint32_t, uint32_t>> FrameTicks(const std::string& err)
{
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    std::istringstream in(err);
    std::string line;
    const std::regex frame(R"(frame (\d+) at (\d+) ms)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, frame))
            frames.emplace_back(std::stoul(m[1]), std::stoul(m[2]));
    }
    return frames;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two pictures of 500 ms: the first at once, the second after ten frames of 50 ms, and the
// command returns 1000 ms after it began; every wait is a frame of the run.
TEST(SystemProgram, SplashHoldsEachPictureThroughTheModalPump)
{
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208", "--depth", d,
                              "--frames", "25", "--screenshot", "11:" + dir.File("first.png"), "--screenshot",
                              "12:" + dir.File("second.png"), FixturePath("system_program")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(CompareShot(dir.File("first.png"), "splash_first_" + d), "");
        EXPECT_EQ(CompareShot(dir.File("second.png"), "splash_second_" + d), "");
        const auto frames = FrameTicks(r.err);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0], std::make_pair(1u, 0u));
        EXPECT_EQ(frames[1], std::make_pair(23u, 1000u)) << "22 frames: 20 waits and the rest of the first";
    }
}

// Three squares walk 3 pixels a frame; module 1 runs from frame 12. The white one halts the level
// in frame 21 and resumes it in frame 31: meanwhile the frame is black, the white one and the
// cyan one (halt-run flag) walk on, the magenta one freezes and is not drawn, nor is the orange
// deco sprite. Frame 31 is still halted after the resume request, with no halting object left,
// and draws no deco either. Afterwards all walk again, the magenta one 30 pixels behind.
TEST(SystemProgram, HaltRunsOnlyTheHaltingAndHaltRunObjects)
{
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        const std::vector<std::pair<int, std::string>> shots = {
            {21, "before"}, {26, "halted"}, {31, "resuming"}, {36, "resumed"}};
        std::string input;
        for (const auto& [frame, name] : shots)
            input += std::to_string(frame) + " screenshot " + dir.File(name + ".png") + "\n";
        input += "37 quit\n";
        std::filesystem::create_directories(dir.File("data"));
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208", "--depth", d,
                              "--frames", "100", "--data", dir.File("data"), "--input",
                              dir.Write("input.txt", input), FixturePath("level_halt")});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [frame, name] : shots)
            EXPECT_EQ(CompareShot(dir.File(name + ".png"), "level_halt_" + name + "_" + d), "") << frame;
        const std::string warning =
            "The background is filled black when halted when using system font or not having offscreen or RLE.";
        const size_t at = r.err.find(warning);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "one halt, one warning";
    }
}

// Next, previous, down three times (scroll 30 with a maximum of 25), a link by key and one by a
// stylus held for four frames (opened once), then exit.
TEST(SystemProgram, PreviewScreenFollowsScriptedInput)
{
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        const std::string input = dir.Write("input.txt",
                                            "3 down RIGHT\n4 up RIGHT\n"
                                            "5 down LEFT\n6 up LEFT\n"
                                            "7 down DOWN\n8 up DOWN\n9 down DOWN\n10 up DOWN\n11 down DOWN\n12 up DOWN\n"
                                            "14 down ENTER\n15 up ENTER\n"
                                            "16 press 7 205\n20 release 7 205\n"
                                            "22 down 0\n23 up 0\n");
        std::filesystem::create_directories(dir.File("data"));
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208", "--depth", d,
                              "--frames", "30", "--data", dir.File("data"), "--input", input, "--screenshot",
                              "4:" + dir.File("second.png"), "--screenshot", "13:" + dir.File("scrolled.png"),
                              FixturePath("preview_program")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(CompareShot(dir.File("second.png"), "preview_second_" + d), "");
        EXPECT_EQ(CompareShot(dir.File("scrolled.png"), "preview_scrolled_" + d), "");
        EXPECT_EQ(Lines(dir.File("data/opened_links.txt")),
                  (std::vector<std::string>{"http://example.com/one", "http://example.com/one"}));
        EXPECT_NE(r.err.find("ad_update_status: 5"), std::string::npos) << "the script goes on after the exit";
    }
}

TEST(SystemProgram, MissingPreviewOpensTheIniAddressAndEndsTheSlice)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.File("data"));
    auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "3", "--data", dir.File("data"),
                          FixturePath("preview_missing")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(dir.File("data/opened_links.txt")), std::vector<std::string>{"http://example.com/fallback"});
    // The slice that ran the command ended with it: counting starts in frame 2.
    const size_t second = r.err.find("frame 2 at");
    const size_t first = r.err.find("ad_update_status: 1");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_GT(first, second);
}

// The task that waits for the dialog ends whether the answer comes or the dialog is cancelled.
TEST(SystemProgram, TextInputAnsweredAndCancelled)
{
    testsupport::TempDir dir;
    const std::string input = dir.Write("input.txt", "2 text \"hello\"\n4 text-cancel\n");
    auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "8", "--input", input,
                          FixturePath("text_input_program")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t answered = r.err.find("ad_update_status: 1");
    const size_t cancelled = r.err.find("ad_update_status: 2");
    EXPECT_NE(answered, std::string::npos) << r.err;
    EXPECT_NE(cancelled, std::string::npos) << r.err;
    EXPECT_LT(answered, cancelled);
}

// A key held when a script opens the text-input dialog is let go by the script's suspension,
// and the sound pauses under the dialog until the script resumes, also when the focus comes and
// goes between the dialog's end and the script's resume; last_key gives key slots.
TEST(SystemProgram, TextInputSuspendsTheEngineWithItsSoundAndKeys)
{
    const std::pair<const char*, const char*> cases[] = {
        {"answered", "2 down 7\n6 text \"x\"\n10 key ENTER\n"},
        {"focus lost before the script resumes", "2 down 7\n3 text \"x\"\n3 focus-loss\n4 focus-gain\n10 key ENTER\n"},
    };
    for (const auto& [name, events] : cases) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "16", "--input",
                              dir.Write("input.txt", events), FixturePath("text_input_keys")});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t slot = r.err.find("ad_update_status: 3\n");
        ASSERT_NE(slot, std::string::npos) << "the digit 7 is bound to slot 3\n" << r.err;
        const size_t paused = r.err.find("Suspending sound", slot);
        ASSERT_NE(paused, std::string::npos) << r.err;
        const size_t resumed = r.err.find("Resuming sound", paused);
        ASSERT_NE(resumed, std::string::npos) << r.err;
        const size_t letGo = r.err.find("ad_update_status: 50\n", resumed);
        EXPECT_NE(letGo, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ad_update_status: 51\n"), std::string::npos) << "the key stayed held";
        const size_t playing = r.err.find("ad_update_status: 52\n", letGo);
        EXPECT_NE(playing, std::string::npos) << "the sound plays again\n" << r.err;
        EXPECT_NE(r.err.find("ad_update_status: 5\n", playing), std::string::npos) << "Enter is bound to slot 5";
    }
}

// Every shell suspension lets the held keys go; the script hears it after the resume in slot
// 31, pressed for the suspension and released for the resume.
TEST(SystemProgram, ScriptsHearASuspensionInSlot31AfterTheResume)
{
    const std::pair<const char*, const char*> cases[] = {
        {"focus", "5 focus-loss\n6 focus-gain\n"},
        {"deactivation", "5 deactivate\n6 activate\n"},
        {"phone status", "5 phone-status\n6 focus-gain\n"},
        {"talk key", "5 talk\n6 focus-gain\n"},
    };
    for (const auto& [name, events] : cases) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        const std::string input = dir.Write("input.txt", std::string("2 down 7\n") + events);
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "9", "--input", input,
                              FixturePath("suspend_keys")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> statuses;
        for (size_t at = r.err.find("ad_update_status: "); at != std::string::npos;
             at = r.err.find("ad_update_status: ", at + 1))
            statuses.push_back(r.err.substr(at + 18, r.err.find('\n', at) - at - 18));
        // Held in frames 2 to 4; after the resume the key is up and slot 31 tells both changes.
        EXPECT_EQ(statuses, (std::vector<std::string>{"3", "3", "3", "31", "32"}));
    }
}

}  // namespace
