// Golden frames of the level's background at 176 x 208, depths 16 and 24, drawn through
// CLevel::Draw: fixed cameras, an under-layer, row parallax with both overlay passes, and a
// smooth scroll sampled at a fixed stride.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/blit.h"
#include "scene/back_buf.h"
#include "scene/level.h"
#include "tests/scene/level_rig.h"
#include "tests/support/golden_png.h"
#include "tests/support/scene_driver.h"

namespace {

using leveltest::LevelRig;

// A map pattern for byte cells: the low six bits hold a tile from 1 to 15, the top two a flip that
// changes every three columns and with each row. Town(3, 0) is 1 | 1 << 6 = 65, tile 1 mirrored
// sideways. Tile 0 never occurs, so an under-layer shows only where a test puts zeros itself.
uint32_t Town(int c, int r)
{
    const uint32_t tile = static_cast<uint32_t>((c * 5 + r * 3 + (c * r) % 7) % 15 + 1);
    return tile | (static_cast<uint32_t>((c / 3 + r) % 4) << 6);
}

// The parameter is the screen depth. It is part of the picture's name, so each depth has its own
// golden, such as scene/level_origin_16.png.
class LevelGolden : public ::testing::TestWithParam<int> {
protected:
    std::string Name(const char* what) const
    {
        return std::string("scene/") + what + "_" + std::to_string(GetParam()) + ".png";
    }
};

TEST_P(LevelGolden, FixedCameras)
{
    struct Case {
        const char* name;
        int x, y;
        ViewBorders borders;
    } cases[] = {
        {"level_origin", 0, 0, {}},
        {"level_camera", 37, 21, {12, 8, 20, 8}},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so no buffer contents or camera position carry over.
        LevelRig rig(GetParam());
        rig.UseMap(40, 30, 16, Town);
        // With a base set of 2 x 2, tiles 0 to 3 come from it and higher ones from the level set,
        // counted from 4: tile 5 is tile 1 there. Tile sets are cut to the map's tile size, so
        // UseMap goes first.
        rig.UseTileSet(kTileSetBase, 2, 2, 120);
        rig.UseTileSet(kTileSetLevel, 4, 4, 10);
        // Borders must be pending before Start, which applies them and sizes the buffer to the
        // view that is left.
        rig.Level().pendingBorders = c.borders;
        rig.Level().bordersPending = true;
        ASSERT_TRUE(rig.Start(c.x, c.y));
        rig.ClearFrame(0);
        rig.scene->level.Draw(&rig.Frame());
        EXPECT_EQ(golden::CompareWithGolden(rig.FrameSurface(), Name(c.name)), "") << c.name;
    }
}

TEST_P(LevelGolden, UnderLayer)
{
    LevelRig rig(GetParam());
    rig.UseMap(40, 30, 16, [](int c, int r) { return (c * c + r) % 5 == 0 ? 0u : Town(c, r); });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    // Swapped coordinates and a toggled sideways flip keep the under-layer different from the base
    // map. It takes its size from the map set above.
    rig.UseBotlay([](int c, int r) { return Town(r, c) ^ 0x40u; });
    rig.UseTileSet(kTileSetBotlay, 4, 4, 180);
    ASSERT_TRUE(rig.Start(50, 70));
    rig.ClearFrame(0);
    rig.scene->level.Draw(&rig.Frame());
    EXPECT_EQ(golden::CompareWithGolden(rig.FrameSurface(), Name("level_botlay")), "");
}

TEST_P(LevelGolden, ParallaxWithBothOverlayPasses)
{
    LevelRig rig(GetParam());
    rig.UseMap(60, 16, 16, [](int c, int r) {
        // Rows 3 and 9 are the overlay rows; they mix tile 0 with tile 7.
        return r == 3 || r == 9 ? (c % 3 == 0 ? 0u : 7u) : Town(c, r);
    });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    // Factors per row at 0 (0 .. 1536 in steps of 96), pass-0 list at 40, pass-1 list at 48.
    std::vector<uint8_t>& table = rig.byteTable;
    for (int r = 0; r < 16; ++r) {
        // Low byte first: row 11 has 1056, stored as 0x20, 0x04.
        table.push_back(static_cast<uint8_t>((r * 96) & 0xFF));
        table.push_back(static_cast<uint8_t>((r * 96) >> 8));
    }
    table.resize(40, 0);
    // Pairs of map row and screen row. The zeros fill this list to eight bytes, so the next one
    // starts at 48.
    table.insert(table.end(), {3, 1, 0, 0, 0, 0, 0, 0});  // pass 0: row 3 onto screen row 1
    table.insert(table.end(), {9, 11, 3, 6, 0, 0});       // pass 1: rows 9 and 3
    LevelState& level = rig.Level();
    level.cameraMode = kCameraSmoothParallax;
    level.parallaxOffset = 0;
    level.overlayOffsets[0] = 40;
    level.overlayOffsets[1] = 48;
    level.objectsDrawn = true;
    // The map is 960 wide, so the centred camera x is 392. At 260, row 0 with factor 0 stays at
    // 392, while row 8 with factor 768 scrolls to 392 - 99 = 293.
    ASSERT_TRUE(rig.Start(260, 12));
    rig.ClearFrame(0);
    rig.scene->level.Draw(&rig.Frame());
    EXPECT_EQ(golden::CompareWithGolden(rig.FrameSurface(), Name("level_parallax")), "");
}

TEST_P(LevelGolden, ScrollStrip)
{
    LevelRig rig(GetParam());
    rig.UseMap(80, 60, 16, Town);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(0, 0));
    rig.scene->run.levelDrawable = true;
    rig.scene->levelFlags.scrollDivisor = 8;
    // The target is a centre in 1/128 pixel, so half the view is added to the wanted top-left
    // corner. With divisor 8 the first step covers an eighth of the 700 pixels.
    rig.Level().targetX = (700 + rig.Level().halfViewX) * 128;
    rig.Level().targetY = (450 + rig.Level().halfViewY) * 128;
    // Frames 0, 15, 30 and 45 of 60, side by side.
    const Surface& frame = rig.FrameSurface();
    CImage strip(static_cast<GraphicsServices*>(&rig), 0u);
    ASSERT_TRUE(strip.CreateForScreen(4 * 176, 208, false));
    for (int f = 0; f < 60; ++f) {
        rig.scene->level.Tick();
        rig.ClearFrame(0);
        rig.scene->level.Draw(&rig.Frame());
        // Checks all 60 frames against the reference, including those that the strip leaves out.
        ASSERT_EQ(rig.CompareView(), "") << "frame " << f;
        if (f % 15 == 0)
            BlitKernel(*strip.GetSurface(), (f / 15) * 176, 0, frame, 0, 0, 176, 208, kFlipNone);
    }
    EXPECT_EQ(golden::CompareWithGolden(*strip.GetSurface(), Name("level_scroll")), "");
}

// The same background through a whole engine frame: the scene driver places the camera as the
// camera commands will, and the canvas renders and presents.
TEST_P(LevelGolden, ThroughTheSceneDriver)
{
    testsupport::SceneDriver driver(176, 208, GetParam(), "level_files");
    ASSERT_TRUE(driver.Start());
    ASSERT_TRUE(driver.UseLevel("town"));
    driver.SetViewBorders({8, 0, 8, 0});
    driver.SetCameraMode(kCameraJump);
    driver.SetCamera(150, 60);
    driver.Frame();
    EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), Name("level_driver_jump")), "");
    // The mode changes before the new position is given: a jumping mode would move the centre at
    // once and leave nothing to glide. The glide starts from where the jump ended.
    driver.SetCameraMode(kCameraSmooth);
    driver.SetCamera(40, 60);
    for (int i = 0; i < 6; ++i)
        driver.Frame();
    EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), Name("level_driver_glide")), "");
}

// 16 is RGB565 in 16 bits, 24 is RGB888 in 32 bits.
INSTANTIATE_TEST_SUITE_P(Depths, LevelGolden, ::testing::Values(16, 24),
                         [](const auto& info) { return "depth" + std::to_string(info.param); });

}  // namespace
