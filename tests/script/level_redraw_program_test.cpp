// Whole-program runs of level_redraw, where what a frame's scripts change on the level shows in
// that frame's own picture, and of remap_hud, where an object's drawing outlives the map's rows. Pixels are read from the screenshots (24 bits a pixel, so the tile and
// sprite colours come back exactly) rather than compared with goldens: each probe names the
// cell or sprite it looks at.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/golden_png.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Rgb = std::array<int, 3>;

constexpr Rgb kGrey = {120, 120, 120};  // the under-layer
constexpr Rgb kBlue = {40, 40, 200};    // the wall of column 0
constexpr Rgb kRed = {200, 40, 40};
constexpr Rgb kGreen = {40, 200, 40};
constexpr Rgb kYellow = {200, 200, 40};  // under-layer tile 1
constexpr Rgb kMagenta = {230, 0, 230};  // the margin -3 object
constexpr Rgb kCyan = {0, 230, 230};     // the watcher
constexpr Rgb kOrange = {255, 140, 0};   // remap_hud's screen-grid object

struct Probe {
    int x, y;
    Rgb colour;
    const char* what;
};

// The probes' pixels in the screenshot of a frame, saved as <frame>.png in dir.
void ExpectScreenshotPixels(const testsupport::TempDir& dir, int frame, const std::vector<Probe>& probes)
{
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(golden::ReadRgbPng(dir.File(std::to_string(frame) + ".png"), w, h, rgb)) << frame;
    for (const Probe& p : probes) {
        const size_t at = (static_cast<size_t>(p.y) * w + p.x) * 3;
        const Rgb got = {rgb[at], rgb[at + 1], rgb[at + 2]};
        EXPECT_EQ(got, p.colour) << "frame " << frame << ": " << p.what << " at (" << p.x << ", " << p.y << ")";
    }
}

// Runs a fixture in the 176 x 208 frame of these tests, with a screenshot of each frame given.
testsupport::ProgramResult RunWithScreenshots(const char* fixture, int frames, const std::vector<int>& shots,
                                              const testsupport::TempDir& dir)
{
    std::vector<std::string> args = {"--headless", "--virtual-clock", "--screen", "176x208", "--depth", "24",
                                     "--frames", std::to_string(frames)};
    for (int frame : shots) {
        args.push_back("--screenshot");
        args.push_back(std::to_string(frame) + ":" + dir.File(std::to_string(frame) + ".png"));
    }
    args.push_back(testsupport::FixturePath(fixture));
    return testsupport::RunCorvello(args);
}

// Module 1 runs from frame 12, module 2 from frame 30, module 3 from frame 43.
class LevelRedraw : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<testsupport::TempDir>();
        const auto r = RunWithScreenshots("level_redraw", 45, {12, 13, 14, 15, 16, 17, 31, 44}, *dir_);
        status_ = r.status;
        err_ = r.err;
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void ExpectPixels(int frame, const std::vector<Probe>& probes)
    {
        ASSERT_EQ(status_, 0) << err_;
        ExpectScreenshotPixels(*dir_, frame, probes);
    }

    static inline std::unique_ptr<testsupport::TempDir> dir_;
    static inline int status_ = -1;
    static inline std::string err_;
};

// Each command's cell is drawn in the frame of the command: set_tile red at (2, 2), set_botlay_tile
// yellow under (4, 2), map_copy green at (6, 2), then remap_rows shows row 2 as row 4. The first
// frame of the module, which starts with camera_jump_cell, shows the map, and the jump to column
// 20 in mid-level shows that part of the map, not the ring as it was (the wall of column 0 one
// ring period to the right).
TEST_F(LevelRedraw, WhatTheScriptsChangeShowsInThatFrame)
{
    ExpectPixels(12, {{8, 100, kBlue, "the wall in the module's first frame"},
                      {88, 24, kGreen, "the map's green cell (5, 1)"},
                      {120, 100, kGrey, "the under-layer"}});
    ExpectPixels(13, {{40, 40, kRed, "set_tile at (2, 2)"}});
    ExpectPixels(14, {{72, 40, kYellow, "set_botlay_tile at (4, 2)"}, {40, 40, kRed, "(2, 2) kept"}});
    ExpectPixels(15, {{104, 40, kGreen, "map_copy at (6, 2)"}});
    ExpectPixels(16, {{40, 72, kRed, "row 4 remapped to row 2: (2, 2)"},
                      {72, 72, kYellow, "row 4 remapped to row 2: (4, 2)"},
                      {104, 72, kGreen, "row 4 remapped to row 2: (6, 2)"},
                      {40, 40, kRed, "row 2 itself"}});
    ExpectPixels(17, {{160, 100, kGrey, "column 24 after the jump, not the old ring's wall"},
                      {8, 100, kGrey, "column 15 after the jump"}});
}

// Module 0 said set_script_mode 0 before its load_module: module 1's margin -3 object runs
// every frame all the same.
TEST_F(LevelRedraw, AMarginMinusThreeObjectRunsAfterTheLoad)
{
    for (int frame : {12, 13, 14, 15, 16})
        ExpectPixels(frame, {{30, 174, kMagenta, "the margin -3 object's sprite"}});
}

// The watcher (margin 0) stands at cell (22, 6), outside the view until object 0, earlier in the
// walk, jumps the camera to column 20: it runs, and so draws, in the jump frame.
TEST_F(LevelRedraw, AnObjectBroughtIntoViewByAnEarlierJumpRunsInTheJumpFrame)
{
    ExpectPixels(17, {{134, 110, kCyan, "the watcher's sprite"}});
}

// Module 2 names an overlay list that draws map row 1 again on screen row 8; module 3 is the same
// source, so the same bytes at the same address, on its second path, which names no list: it
// draws none.
TEST_F(LevelRedraw, AModuleThatNamesNoOverlayListDrawsNone)
{
    ExpectPixels(31, {{88, 136, kGreen, "module 2's overlay of row 1 on row 8"}});
    ExpectPixels(44, {{88, 136, kGrey, "no overlay in module 3"}, {88, 24, kGreen, "row 1 itself"}});
}

// remap_hud: module 1 runs from frame 12; remap_rows 0 in frame 13, a camera jump in place in
// frame 14, the jump to column 20 in frame 15. A margin -3 object is never left out of the walk,
// and a map of no rows changes nothing about what it draws; what it draws is placed in the level
// like every object's drawing, so an object in level cells leaves the picture when the camera
// moves off its cell, and one in a screen grid stays.
TEST(RemapHud, AMarginMinusThreeObjectDrawsThroughAnEmptyRemapAndWhereItsGridPutsIt)
{
    const testsupport::TempDir dir;
    const auto r = RunWithScreenshots("remap_hud", 17, {12, 13, 14, 15, 16}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Probe levelHud = {30, 174, kMagenta, "the object in level cell (1, 10)"};
    const Probe screenHud = {98, 141, kOrange, "the object in screen cell (8, 10)"};
    const Probe gone = {30, 174, kGrey, "level cell (1, 10), now off the view"};
    const struct {
        int frame;
        std::vector<Probe> probes;
    } cases[] = {
        {12, {levelHud, screenHud}},
        {13, {levelHud, screenHud, {8, 100, kBlue, "the wall, not drawn again"}}},
        {14, {levelHud, screenHud}},
        {15, {gone, screenHud}},
        {16, {gone, screenHud}},
    };
    for (const auto& c : cases)
        ExpectScreenshotPixels(dir, c.frame, c.probes);
}

}  // namespace
