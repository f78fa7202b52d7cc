// The level draw with the draw list: opcode 14 redraws background regions over earlier drawing,
// opcode 23 freezes the background, a halted level still plays its list, and the layered camera
// modes play the list twice around the overlay rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "scene/back_buf.h"
#include "scene/draw_list.h"
#include "scene/level.h"
#include "tests/scene/level_rig.h"

namespace {

using leveltest::LevelRig;

constexpr uint32_t kRed565 = 0xF800;

uint32_t Checker(int c, int r)
{
    return (c + r) % 2 == 0 ? 0u : static_cast<uint32_t>(1 + (c * 3 + r) % 14);
}

class LevelDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.UseMap(40, 40, 16, Checker);
        rig.UseTileSet(kTileSetLevel, 4, 4, 10);
        ASSERT_TRUE(rig.scene->drawList.Init());
        rig.scene->draw.color[0] = 255;
    }

    // One frame: the list recorded by record, then the level draw.
    void Frame(const std::function<void(CDrawList&)>& record)
    {
        CDrawList& list = rig.scene->drawList;
        list.Reset();
        record(list);
        rig.scene->level.Draw(&rig.Frame());
    }

    LevelRig rig;
};

TEST_F(LevelDraw, RegionRedrawsNonZeroTilesOverTheSprites)
{
    ASSERT_TRUE(rig.Start(16, 16));
    Frame([](CDrawList& list) {
        list.RecordShape(0, drawop::kFillRect, 0, 0, 176, 208);  // the earlier sprites
        list.RecordShape(0, drawop::kBackgroundRegion, 40, 40, 72, 56);
    });
    for (int y = 4; y < 208; y += 8)
        for (int x = 4; x < 176; x += 8) {
            const int64_t cell = rig.scene->level.GetCellIndex((x + 16) / 16, (y + 16) / 16, -1);
            const bool zero = rig.Level().base.At(cell) == 0;
            // Cells overlapping x 40..72, y 40..56 of the view: frame columns 32..80, rows 32..64.
            const bool inRegion = x >= 32 && x < 80 && y >= 32 && y < 64;
            const uint32_t want =
                inRegion && !zero ? static_cast<uint32_t>(rig.Expected(x, y)) : kRed565;
            ASSERT_EQ(rig.FramePixel(x, y), want) << x << ", " << y;
        }
}

TEST_F(LevelDraw, BackgroundModeFreezesUntilModeZero)
{
    ASSERT_TRUE(rig.Start(16, 16));
    Frame([](CDrawList& list) {
        list.RecordShape(0, drawop::kFillRect, 10, 10, 20, 20);
        list.RecordBackgroundMode(1);
    });
    const uint32_t frozen = rig.FramePixel(100, 100);
    rig.Place(300, 200, true);
    Frame([](CDrawList&) {});
    EXPECT_EQ(rig.FramePixel(15, 15), kRed565);
    EXPECT_EQ(rig.FramePixel(100, 100), frozen);

    Frame([](CDrawList& list) { list.RecordBackgroundMode(0); });  // tiles again from here on
    Frame([](CDrawList&) {});
    EXPECT_EQ(rig.CompareView(), "");
}

TEST_F(LevelDraw, AHaltedLevelStillPlaysItsList)
{
    ASSERT_TRUE(rig.Start(16, 16));
    rig.scene->levelFlags.halted = true;
    Frame([](CDrawList& list) { list.RecordShape(0, drawop::kFillRect, 10, 10, 20, 20); });
    EXPECT_EQ(rig.FramePixel(15, 15), kRed565);
    EXPECT_EQ(rig.FramePixel(100, 100), 0u);  // not an RLE device: black
}

// Two-pass drawing: commands without the world flag go under the overlay rows, those with it
// over them; without drawn objects the list is not played.
TEST_F(LevelDraw, LayeredModesPlayTheListAroundTheOverlay)
{
    // Overlay row: map row 1 onto screen row 5 (view y 80..96); every tile of row 1 is non-zero.
    rig.UseMap(40, 40, 16, [](int c, int r) { return r == 1 ? 3u : Checker(c, r); });
    rig.byteTable = {0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4,  // factors 1024, rows 0..7
                     1, 5, 0, 0};
    LevelState& level = rig.Level();
    level.cameraMode = kCameraSmoothParallax;
    level.parallaxOffset = 0;
    level.overlayOffsets[1] = 16;
    struct Case {
        const char* name;
        bool objectsDrawn;
        int world;
        bool rectShows;
    } cases[] = {
        {"screen command under the overlay", true, 0, false},
        {"world command over the overlay", true, 1, true},
        {"no objects drawn: no list", false, 1, false},
    };
    ASSERT_TRUE(rig.Start(0, 0));
    const uint32_t overlayPixel = static_cast<uint32_t>(rig.TilePixel({3, 0}, 0, 8, 8));
    for (const Case& c : cases) {
        level.objectsDrawn = c.objectsDrawn;
        Frame([&](CDrawList& list) {
            list.RecordShape(c.world, drawop::kFillRect, 0, 80, 176, 16);
        });
        EXPECT_EQ(rig.FramePixel(40, 88), c.rectShows ? kRed565 : overlayPixel) << c.name;
    }
}

}  // namespace
