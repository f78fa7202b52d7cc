// Whole-program runs of class-based packages that load their modules and switch packages:
// headless on the virtual clock, printed lines and screenshots compared with goldens at both
// depths.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::PrintedLines;
using testsupport::RunCorvello;

// The marker 1100 and fields 30 to 33 (the level's camera corner, then centerCamera's own).
std::vector<std::string> Fields(int x, int y, int cx, int cy)
{
    return {"1100", std::to_string(x), std::to_string(y), std::to_string(cx), std::to_string(cy)};
}

class LevelProgram : public ::testing::TestWithParam<int> {};

// vm_level_run's director thread calls loadModule in frame 1 with bar, background, animation and
// text: phase 0 shows 5 %, then one phase a frame (20 % in frame 3 to 97 % in frame 9), and
// phase 9 holds 100 % until 2,000 ms after phase 0 (frame 81 at 2,000 ms still shows it); the
// load ends in frame 82 and the thread goes on in frame 83. The camera jumps in scroll mode 1
// (83, 84) and follows with divisor 4 in mode 0 (85 to 90); frame 90 changes three cells (91
// shows them redrawn); a small map without the under-layer loads in frames 92 to 102 and shows
// unmapped (103), then through remapping modes 0, 1 and 2 (105, 107, 109).
TEST_P(LevelProgram, LoadingScreenCameraCellsAndRemapping)
{
    const int depth = GetParam();
    const std::vector<std::pair<int, std::string>> shots = {
        {1, "loading_5"},       {3, "loading_20"},     {4, "loading_60"},       {5, "loading_65"},
        {6, "loading_70"},      {7, "loading_75"},     {8, "loading_95"},       {9, "loading_97"},
        {10, "loading_100"},    {81, "loading_100"},   {83, "camera_corner"},   {84, "camera_jump"},
        {86, "camera_follow_a"}, {88, "camera_follow_b"}, {91, "cells"},        {103, "small"},
        {105, "remap0"},        {107, "remap1"},       {109, "remap2"},
    };
    testsupport::TempDir dir;
    testsupport::TempDir data;
    std::vector<std::string> args = {"--headless", "--virtual-clock", "--verbose", "--screen", "176x208",
                                     "--depth",    std::to_string(depth), "--frames", "112", "--data", data.Path()};
    for (const auto& [frame, name] : shots) {
        args.push_back("--screenshot");
        args.push_back(std::to_string(frame) + ":" + dir.File(std::to_string(frame) + ".png"));
    }
    args.push_back(FixturePath("vm_level_run"));
    const auto r = RunCorvello(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> want = {"1001", "0"};  // isModuleLoaded stays 0 after a loadModule load
    for (const auto& group : {Fields(0, 0, 0, 0), Fields(112, 146, 111, 145), Fields(92, 118, 31, 35),
                              Fields(77, 97, 31, 35), Fields(65, 82, 31, 35), Fields(57, 70, 31, 35),
                              Fields(50, 62, 31, 35)})
        want.insert(want.end(), group.begin(), group.end());
    // setMapCell keeps the low 16 bits; getMapCell reads them sign-extended.
    for (const char* line : {"1003", "7", "-32765", "1004", "0"})
        want.push_back(line);
    for (int i = 0; i < 7; ++i) {
        const std::vector<std::string> group = Fields(0, 0, 0, 0);
        want.insert(want.end(), group.begin(), group.end());
    }
    want.push_back("1009");
    EXPECT_EQ(PrintedLines(r.err), want) << r.err;

    for (const auto& [frame, name] : shots)
        EXPECT_EQ(golden::CompareShotWithGolden(dir.File(std::to_string(frame) + ".png"),
                                                "vm/level_" + name + "_" + std::to_string(depth) + ".png"),
                  "")
            << "frame " << frame << " (" << name << ")";
}

INSTANTIATE_TEST_SUITE_P(Depths, LevelProgram, ::testing::Values(16, 24));

// vm_switch: the folder's package prints hasExitedPackage (0), installs "auto0.gz" (1), asks for
// an unknown package (0) and starts package 7, which takes over from the next frame; package 7
// prints 700 and hasExitedPackage (0) and exits into the folder's package, which now prints 1
// and exits: the program ends with status 0 long before its frames run out. Nothing after a
// switch runs on the machine that asked for it.
TEST(LevelProgram, PackageSwitchingThroughAnAutoInstalledPackage)
{
    testsupport::TempDir data;
    const auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "100000", "--data",
                                data.Path(), FixturePath("vm_switch")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PrintedLines(r.err), (std::vector<std::string>{"0", "1", "0", "700", "0", "1"})) << r.err;
}

}  // namespace
