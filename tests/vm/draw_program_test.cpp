// Whole-program runs of class-based packages that draw, fade and change screens: headless on the
// virtual clock, screenshots compared exactly with goldens at both depths.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Shots = std::vector<std::pair<int, std::string>>;

// Runs the fixture at both depths with a screenshot of each frame listed; each shot against
// tests/golden/vm/<prefix><name>_<depth>.png (CORVELLO_UPDATE_GOLDEN=1 writes them).
void RunWithShots(const char* fixture, int frames, const Shots& shots, const std::string& prefix)
{
    for (int depth : {16, 24}) {
        testsupport::TempDir dir;
        const std::string d = std::to_string(depth);
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--screen", "176x208", "--depth", d,
                                         "--frames", std::to_string(frames)};
        for (const auto& [frame, name] : shots) {
            args.push_back("--screenshot");
            args.push_back(std::to_string(frame) + ":" + dir.File(name + ".png"));
        }
        args.push_back(testsupport::FixturePath(fixture));
        const auto r = testsupport::RunCorvello(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [frame, name] : shots)
            EXPECT_EQ(golden::CompareShotWithGolden(dir.File(name + ".png"), "vm/" + prefix + name + "_" + d + ".png"),
                      "")
                << "frame " << frame;
    }
}

// The package loads its module (the loading phases take frames 2 to 12), places the camera
// and starts a thread that draws one scene a frame from frame 14 on: sprites, layered and
// transformed, in screen and world coordinates; every shape, a gradient, a fade rectangle, a
// clip, the exclusion rectangle and a background region; sprite-font text; an image whole, as
// a region and transformed, and a render target drawn back.
TEST(DrawProgram, SpritesShapesTextAndImages)
{
    RunWithShots("vm_draw_run", 17, {{14, "sprites"}, {15, "shapes"}, {16, "text"}, {17, "images"}}, "run_");
}

// The package's thread paints a blue frame with a bar 4 pixels further each frame. Frame 3
// calls fadeOut (4 frames to white, style 0): frame 3 shows what it drew (the bar at x = 12),
// frames 4 to 7 fade that picture by 25, 50, 75 and 100 percent, and the script goes on from the
// call in frame 8, which shows frame 3's drawing again (bar at 12). A fadeIn of 4 frames (bars
// from the sides) follows: fully covered, then 75, 50, 25 and 0 percent. Then two screen
// transitions of 400 ms, type 0 (blue to green) and type 16 (green to blue), each started in
// the frame after the script saw global field 77 set.
TEST(DrawProgram, FadesAndTransitions)
{
    RunWithShots("vm_fades", 60,
                 {{3, "fade_out_called"},
                  {5, "fade_out_50"},
                  {7, "fade_out_100"},
                  {8, "fade_out_after"},
                  {13, "fade_in_75"},
                  {15, "fade_in_25"},
                  {27, "transition0"},
                  {55, "transition16"}},
                 "fades_");
}

// The picture fade (style 6) both ways: a fadeOut in frame 3 slides the package's 40 x 40
// picture in from the left over the picture of frame 3 (at 50 percent, frame 5, its right edge
// at x = 88); a fadeIn in the thread's sixth frame slides it out to the right (at 50 percent,
// frame 14, its left edge at 88). The lower half blends toward white both ways.
TEST(DrawProgram, PictureFadeBothWays)
{
    RunWithShots("vm_fade_image", 15, {{3, "called"}, {5, "out_50"}, {14, "in_50"}}, "fade_image_");
}

}  // namespace
