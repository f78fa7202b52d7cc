// Whole-program goldens of assembled packages run by the corvello binary on the virtual clock: a
// two-module package whose module 0 names module 1's resources and loads it behind the loading
// screen, and whose module 1 shows sprites and animations, shapes and text, then scrolls the camera
// in a bordered view; and a package that plays a short game of chess.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Compares a screenshot file with tests/golden/<relative>; CORVELLO_UPDATE_GOLDEN=1 replaces the
// golden with it.
std::string CompareShot(const std::string& shot, const std::string& relative)
{
    return golden::CompareShotWithGolden(shot, relative);
}

class ScriptScenes : public ::testing::TestWithParam<int> {};

// The frames: the loading screen (3, 12); module 1 runs from frame 27 on: its sprites without the
// deco, which is skipped once (27), with the deco and the animation's first and second frame
// (28, 31), shapes, text and a number, a blended sprite (47), then the camera
// scene, scrolling in the bordered view (60) and at rest against the map's right edge (120).
TEST_P(ScriptScenes, LoadingThenSpritesShapesAndCamera)
{
    const int depth = GetParam();
    testsupport::TempDir dir;
    const std::vector<std::pair<int, std::string>> shots = {
        {3, "loading_a"}, {12, "loading_b"}, {27, "sprites_0"}, {28, "sprites_a"}, {31, "sprites_b"},
        {47, "shapes"},   {60, "camera_a"},  {120, "camera_b"}};
    std::string input;
    for (const auto& [frame, name] : shots)
        input += std::to_string(frame) + " screenshot " + dir.File(name + ".png") + "\n";
    input += "122 quit\n";
    // Whatever the run writes goes to a data folder of the test's own.
    testsupport::TempDir data;
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth",
                                             std::to_string(depth), "--frames", "400", "--data", data.Path(),
                                             "--input", dir.Write("in.txt", input),
                                             testsupport::FixturePath("script_scenes")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [frame, name] : shots)
        EXPECT_EQ(CompareShot(dir.File(name + ".png"), "script/scenes_" + name + "_" + std::to_string(depth) + ".png"), "")
            << name;
}

INSTANTIATE_TEST_SUITE_P(Depths, ScriptScenes, ::testing::Values(16, 24));

// A package plays the fool's mate through the board-game commands (chess_move, chess_is_legal,
// chess_state, chess_get_square, chess_save and chess_load) and shows a lamp per check: all eight
// are green in the golden. The saved game lands in the data folder.
class ScriptChess : public ::testing::TestWithParam<int> {};

TEST_P(ScriptChess, FoolsMateChecksAllHold)
{
    const int depth = GetParam();
    testsupport::TempDir dir;
    testsupport::TempDir data;
    const std::string input = "15 screenshot " + dir.File("lamps.png") + "\n16 quit\n";
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth",
                                             std::to_string(depth), "--frames", "100", "--data", data.Path(),
                                             "--input", dir.Write("in.txt", input),
                                             testsupport::FixturePath("script_chess")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CompareShot(dir.File("lamps.png"), "script/chess_lamps_" + std::to_string(depth) + ".png"), "");
    EXPECT_TRUE(std::filesystem::exists(data.File("brd1.rs")));
}

INSTANTIATE_TEST_SUITE_P(Depths, ScriptChess, ::testing::Values(16, 24));

// On a run-length-encoding device the light map dims the frame except where the object's drawing
// stamps its light value (14); a second fill brightens the frame (26).
class ScriptLight : public ::testing::TestWithParam<int> {};

TEST_P(ScriptLight, LightMapDimsAllButTheStampedDrawing)
{
    const int depth = GetParam();
    testsupport::TempDir dir;
    const std::string input = "14 screenshot " + dir.File("dim.png") + "\n26 screenshot " + dir.File("bright.png") +
                              "\n27 quit\n";
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth",
                                             std::to_string(depth), "--frames", "100", "--input",
                                             dir.Write("in.txt", input), testsupport::FixturePath("script_light")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"dim", "bright"})
        EXPECT_EQ(CompareShot(dir.File(std::string(name) + ".png"),
                              "script/light_" + std::string(name) + "_" + std::to_string(depth) + ".png"),
                  "")
            << name;
}

INSTANTIATE_TEST_SUITE_P(Depths, ScriptLight, ::testing::Values(16, 24));

// The light palette is read where it lies in the module: the module rewrites the entry that
// every cell of the map names in its object's tenth frame (frame 21 of the run, module 1 runs
// from frame 12), and that frame is tinted by the new factors, (127, 32, 64) of a grey 200
// where (64, 127, 32) tinted the frame before.
TEST(ScriptLightPalette, ARewrittenEntryTintsThePictureOfItsFrame)
{
    const struct {
        int depth;
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {24, 0x64C632, 0xC63264},
        {16, 0x63C731, 0xC63063},  // five and six bits a channel, widened
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const std::string input = "20 screenshot " + dir.File("before.png") + "\n21 screenshot " +
                                  dir.File("after.png") + "\n22 quit\n";
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth",
                                                 std::to_string(c.depth), "--frames", "100", "--input",
                                                 dir.Write("in.txt", input),
                                                 testsupport::FixturePath("script_light_palette")});
        ASSERT_EQ(r.status, 0) << r.err;
        testsupport::RgbImage before, after;
        ASSERT_TRUE(testsupport::ReadPng(dir.File("before.png"), before)) << c.depth;
        ASSERT_TRUE(testsupport::ReadPng(dir.File("after.png"), after)) << c.depth;
        for (const auto& [x, y] : {std::pair{50, 50}, std::pair{0, 0}, std::pair{175, 207}}) {
            EXPECT_EQ(before.At(x, y), c.before) << c.depth << " at " << x << "," << y;
            EXPECT_EQ(after.At(x, y), c.after) << c.depth << " at " << x << "," << y;
        }
    }
}

}  // namespace

namespace {

// A set whose second sheet draws from keyword 7 of a set of two loads (the package tool warns of
// it): that sprite draws nothing, and the sprites of keywords 0 and 1 beside it draw (frame 20;
// module 1 draws from frame 14).
TEST(ScriptSprites, AnImageOfAKeywordOutsideTheSetDrawsNothingAndTheRestDraw)
{
    testsupport::TempDir dir;
    const std::string input = "20 screenshot " + dir.File("sprites.png") + "\n21 quit\n";
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth", "24",
                                             "--frames", "100", "--input", dir.Write("in.txt", input),
                                             testsupport::FixturePath("stray_keyword")});
    ASSERT_EQ(r.status, 0) << r.err;
    testsupport::RgbImage shot;
    ASSERT_TRUE(testsupport::ReadPng(dir.File("sprites.png"), shot));
    const struct {
        const char* what;
        int x, y;
        uint32_t want;
    } points[] = {
        {"red sprite, keyword 0", 20, 20, 0xFA1E1E},
        {"red sprite, keyword 0", 27, 27, 0xFA1E1E},
        {"green sprite, keyword 7: the background", 40, 20, 0x5A5A5A},
        {"green sprite, keyword 7: the background", 47, 27, 0x5A5A5A},
        {"blue sprite, keyword 1", 60, 20, 0x1E1EFA},
        {"blue sprite, keyword 1", 67, 27, 0x1E1EFA},
        {"background", 30, 24, 0x5A5A5A},
    };
    for (const auto& p : points)
        EXPECT_EQ(shot.At(p.x, p.y), p.want) << p.what << " at " << p.x << "," << p.y;
}

}  // namespace
