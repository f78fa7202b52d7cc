// Whole-program runs of a class-based package that fades and changes screens: headless on the
// virtual clock, screenshots compared exactly with goldens at both depths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_png.h"
#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The screenshot against tests/golden/vm/<name>.png; CORVELLO_UPDATE_GOLDEN=1 writes it.
std::string CompareShot(const std::string& shot, const std::string& name)
{
    const std::string golden = std::string(CORVELLO_SOURCE_DIR) + "/tests/golden/vm/" + name + ".png";
    const char* update = std::getenv("CORVELLO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
        return {};
    }
    testsupport::RgbImage got;
    std::string error;
    if (!testsupport::ReadPng(shot, got, &error))
        return "no screenshot " + shot + ": " + error;
    int w = 0;
    int h = 0;
    std::vector<uint8_t> want;
    if (!golden::ReadRgbPng(golden, w, h, want))
        return "no golden " + golden;
    if (w != got.width || h != got.height)
        return "size differs from " + golden;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got.rgb[i]) {
            const size_t p = i / 3;
            return "pixel (" + std::to_string(p % static_cast<size_t>(w)) + ", " +
                   std::to_string(p / static_cast<size_t>(w)) + ") differs from " + golden;
        }
    }
    return {};
}

// The package's thread paints a blue frame with a bar 4 pixels further each frame. Frame 3
// calls fadeOut (4 frames to white, style 0): frame 3 is drawn normally, frames 4 to 7 show
// 25, 50, 75 and 100 percent, and the script goes on in frame 8. A fadeIn of 4 frames (bars
// from the sides) follows: fully covered, then 75, 50, 25 and 0 percent. Then two screen
// transitions of 400 ms, type 0 (blue to green) and type 16 (green to blue), each started in
// the frame after the script saw global field 77 set.
TEST(DrawProgram, FadesAndTransitions)
{
    const std::vector<std::pair<int, std::string>> shots = {
        {3, "fade_out_called"}, {5, "fade_out_50"}, {7, "fade_out_100"}, {8, "fade_out_after"},
        {13, "fade_in_75"},     {15, "fade_in_25"},  {27, "transition0"},  {55, "transition16"},
    };
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--screen", "176x208", "--depth", d,
                                         "--frames", "60"};
        for (const auto& [frame, name] : shots) {
            args.push_back("--screenshot");
            args.push_back(std::to_string(frame) + ":" + dir.File(name + ".png"));
        }
        args.push_back(testsupport::FixturePath("vm_fades"));
        const auto r = testsupport::RunCorvello(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [frame, name] : shots)
            EXPECT_EQ(CompareShot(dir.File(name + ".png"), "fades_" + name + "_" + d), "") << frame;
    }
}

}  // namespace
