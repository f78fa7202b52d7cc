// Whole-program runs of command-script packages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/golden_png.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ScriptProgram, ACallStackOverflowEndsTheProgramWithStatusTwo)
{
    auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3",
                                       testsupport::FixturePath("script_deep_call")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Attention: The call depth can be max. 20"), std::string::npos) << r.err;
}

// A screenshot against tests/golden/<relative>; with CORVELLO_UPDATE_GOLDEN=1 it becomes the
// golden picture. An empty string on a match.
std::string CompareShot(const std::string& shot, const std::string& relative)
{
    const std::string golden = std::string(CORVELLO_SOURCE_DIR) + "/tests/golden/" + relative;
    const char* update = std::getenv("CORVELLO_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
        return "";
    }
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> actual, expected;
    if (!golden::ReadRgbPng(shot, w1, h1, actual))
        return "cannot read " + shot;
    if (!golden::ReadRgbPng(golden, w2, h2, expected))
        return "cannot read " + golden;
    if (w1 != w2 || h1 != h2)
        return "size differs from " + golden;
    if (actual != expected) {
        std::filesystem::copy_file(shot, std::filesystem::path(relative).filename().string() + ".actual.png",
                                   std::filesystem::copy_options::overwrite_existing);
        return "pixels differ from " + golden;
    }
    return "";
}

// Runs a fixture headless at both depths for `last` frames (with the input lines, if any) and
// compares each frame's screenshot with script/PREFIX_FRAME_DEPTH.png.
void ExpectGoldenFrames(const char* fixture, const char* prefix, int last, const std::vector<int>& frames,
                        const std::string& input = "")
{
    for (const char* depth : {"16", "24"}) {
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--screen", "176x208",
                                          "--depth", depth, "--frames", std::to_string(last)};
        if (!input.empty()) {
            args.push_back("--input");
            args.push_back(dir.Write("in.txt", input));
        }
        for (int frame : frames) {
            args.push_back("--screenshot");
            args.push_back(std::to_string(frame) + ":" + dir.File(std::to_string(frame) + ".png"));
        }
        args.push_back(testsupport::FixturePath(fixture));
        auto r = testsupport::RunCorvello(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int frame : frames) {
            const std::string name = std::string("script/") + prefix + "_" + std::to_string(frame) + "_" + depth + ".png";
            EXPECT_EQ(CompareShot(dir.File(std::to_string(frame) + ".png"), name), "") << name;
        }
    }
}

// A player falls onto the ground, walks right with the arrow key into a pacing enemy, up a slope
// onto a raised floor and stops at a wall, the camera following; the same frames at both depths.
TEST(ScriptProgram, APlayerWalksOverTheLevel)
{
    // Falling, touching the pacing enemy, on the slope, stopped at the wall.
    ExpectGoldenFrames("grid_walk", "grid_walk", 120, {14, 50, 60, 110}, "40 down RIGHT\n100 up RIGHT\n");
}

// Row parallax from the module's own bytecode: after the camera's jump and during a glide each
// map row stands at its own scroll, C + (D x factor) >> 10, not at the camera's x.
TEST(ScriptProgram, RowsScrollByTheirOwnFactors)
{
    ExpectGoldenFrames("row_parallax", "row_parallax", 70, {25, 70});  // held after the jump; gliding
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A package that counts its runs in the record area and keeps a text line with it: every run
// loads the store, counts, and saves; the store is what the package builder makes of the same.
TEST(ScriptProgram, TheRecordAreaOutlivesTheRun)
{
    const std::string package = testsupport::FixturePath("record_area");
    testsupport::TempDir data;
    const std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "20", "--data", data.Path(),
                                           package};
    auto first = testsupport::RunCorvello(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(data.Get("store0.rs"), FileBytes(package + "/expect/first.rs"));

    // A store from an earlier run: its count and its line come back, and the load reports 1.
    testsupport::TempDir seeded;
    std::filesystem::copy_file(package + "/seed/store0.rs", seeded.File("store0.rs"));
    auto second = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "20", "--data",
                                            seeded.Path(), package});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(seeded.Get("store0.rs"), FileBytes(package + "/expect/seeded.rs"));
    EXPECT_FALSE(seeded.HasTemporaries());
}

}  // namespace
