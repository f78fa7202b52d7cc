// The background buffer: the ring follows the camera (the frame always shows what the map holds
// under the view), redraws only what changed, freezes, redraws regions, and survives having its
// ring taken away.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/pixel_traits.h"
#include "scene/back_buf.h"
#include "scene/level.h"
#include "tests/scene/level_rig.h"
#include "tests/support/log_capture.h"

namespace {

using leveltest::LevelRig;

// Tile numbers that differ from column to column and row to row, with every flip.
uint32_t Varied(int c, int r)
{
    return static_cast<uint32_t>(((c * 7 + r * 3) % 15 + 1) | (((c + r) % 4) << 6));
}

struct Step {
    int x, y;
    bool scroll;  // a camera step (BackBuf::Scroll) rather than a placement (BackBuf::Update)
};

TEST(BackBuf, FrameShowsTheMapUnderTheViewAlongCameraPaths)
{
    struct Case {
        const char* name;
        int tile, columns, rows;
        ViewBorders borders;
        bool wordCells, botlay;
        std::vector<Step> path;
    };
    const std::vector<Step> pixelWalk = {{0, 0, false}, {1, 0, true},  {5, 0, true},
                                         {15, 1, true}, {16, 2, true}, {33, 17, true},
                                         {31, 15, true}, {2, 40, true}, {0, 0, true}};
    const Case cases[] = {
        {"pixel walk", 16, 40, 30, {}, false, false, pixelWalk},
        {"view not a multiple of the tile", 16, 40, 30, {0, 0, 0, 0}, false, false,
         {{0, 0, false}, {7, 3, true}, {23, 9, true}, {100, 60, true}}},
        {"borders", 16, 40, 30, {10, 4, 6, 8}, false, false, pixelWalk},
        {"jumps beyond the ring", 16, 60, 60, {}, false, false,
         {{0, 0, false}, {300, 0, true}, {300, 250, true}, {5, 7, true}, {700, 700, true}}},
        {"16-bit cells", 8, 60, 60, {}, true, false,
         {{0, 0, false}, {3, 3, true}, {9, 1, true}, {70, 33, true}}},
        {"under-layer", 16, 40, 30, {}, false, true, pixelWalk},
        {"camera x 5", 16, 40, 30, {}, false, false, {{5, 0, false}}},
        // A glide toward the top edge stops short by under a pixel: the camera stays a pixel or
        // two above the map and must still scroll sideways.
        {"glide left above the map", 16, 60, 30, {}, false, false,
         {{0, 0, false}, {0, -1, true}, {20, -1, true}, {45, -2, true}, {70, -1, true},
          {70, 0, true}, {-1, 5, true}, {-1, 40, true}}},
        {"small tiles, many steps", 4, 120, 90, {}, false, false,
         {{0, 0, false}, {1, 1, true}, {2, 3, true}, {9, 9, true}, {8, 12, true}, {3, 2, true}}},
    };
    for (const Case& c : cases) {
        LevelRig rig;
        rig.UseMap(c.columns, c.rows, c.tile, [&](int col, int row) {
            // Base tile 0 in a checker where an under-layer should show through.
            if (c.botlay && (col + row) % 3 == 0)
                return 0u;
            return c.wordCells ? (Varied(col, row) & 0x3F) | ((Varied(col, row) >> 6) << 14)
                               : Varied(col, row);
        }, !c.wordCells);
        rig.UseTileSet(kTileSetLevel, 4, 4, 10);
        if (c.botlay) {
            rig.UseBotlay([](int col, int row) { return Varied(row, col); });
            rig.UseTileSet(kTileSetBotlay, 4, 4, 200);
        }
        rig.Level().pendingBorders = c.borders;
        rig.Level().bordersPending = true;
        ASSERT_TRUE(rig.Start()) << c.name;
        for (const Step& s : c.path) {
            rig.Place(s.x, s.y, s.scroll);
            rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
            ASSERT_EQ(rig.CompareView(), "") << c.name << " at (" << s.x << ", " << s.y << ")";
        }
    }
}

// The ring goes into the frame in pieces split where the ring wraps: every split (camera offsets
// over a whole period and more) at both depths, frames narrower than a vector step, with the
// wide and the baseline row copies. Pixels around the view keep what the frame held.
TEST(BackBuf, EveryWrapOfTheRingCopiesExactly)
{
    struct Case {
        int depth, width, height, tile;
        ViewBorders borders;
    };
    const Case cases[] = {
        {16, 176, 208, 16, {}},   {24, 176, 208, 16, {}},    {16, 37, 23, 4, {}},
        {24, 37, 23, 4, {}},      {16, 9, 7, 4, {1, 2, 1, 0}}, {24, 5, 3, 2, {}},
        {16, 50, 40, 8, {3, 1, 5, 2}},
    };
    for (const bool wide : {true, false}) {
        raster::AllowWideVectors(wide);
        for (const Case& c : cases) {
            LevelRig rig(c.depth, c.width, c.height);
            rig.UseMap(60, 60, c.tile, Varied);
            rig.UseTileSet(kTileSetLevel, 4, 4, 10);
            rig.Level().pendingBorders = c.borders;
            rig.Level().bordersPending = true;
            ASSERT_TRUE(rig.Start());
            const LevelState& level = rig.Level();
            const std::string name = "depth " + std::to_string(c.depth) + ", " +
                                     std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     (wide ? ", wide" : ", baseline");
            // The large frames take every eleventh split, the small ones every split.
            const int stride = c.width > 64 ? 11 : 1;
            for (int step = 0; step <= level.periodWidth + 1; step += stride) {
                rig.Place(step, (step * 5) % (level.periodHeight + 2), true);
                rig.ClearFrame(0x0F0F);
                rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
                ASSERT_EQ(rig.CompareView(), "") << name << " step " << step;
                const int vx0 = level.borders.left;
                const int vy0 = level.borders.top;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        const bool inView = x >= vx0 && x < vx0 + level.viewWidth && y >= vy0 &&
                                            y < vy0 + level.viewHeight;
                        if (!inView) {
                            ASSERT_EQ(rig.FramePixel(x, y), 0x0F0Fu)
                                << name << " step " << step << " at " << x << ", " << y;
                        }
                    }
            }
        }
    }
    raster::AllowWideVectors(true);
}

TEST(BackBuf, RingGeometryAndCaches)
{
    LevelRig rig;
    rig.UseMap(40, 40, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(5, 0));
    CImage* ring = rig.Buffer().ringImage.get();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetWidth(), 176 + 16);
    EXPECT_EQ(ring->GetHeight(), 208 + 16);
    EXPECT_EQ(ring->GetTag(), 16u);
    EXPECT_EQ(rig.Buffer().baseCache.size(), 12u * 14u);
    EXPECT_EQ(rig.Level().periodWidth, 192);
    EXPECT_EQ(-(rig.Level().cameraX % rig.Level().periodWidth), -5);

    // Made again with the same geometry: the image is kept, the caches start empty.
    ASSERT_TRUE(rig.scene->backgroundBuffer.Create());
    EXPECT_EQ(rig.Buffer().ringImage.get(), ring);
    for (uint16_t v : rig.Buffer().baseCache)
        ASSERT_EQ(v, BackBufState::kCacheEmpty);
    EXPECT_TRUE(rig.Buffer().fullRedraw);
}

TEST(BackBuf, NoRingWithoutAMapOrWithAnEmptyView)
{
    struct Case {
        const char* name;
        bool noMap;
        ViewBorders borders;
    } cases[] = {
        {"no map", true, {}},
        {"borders as wide as the frame", false, {0, 100, 0, 76}},
        {"borders past the frame", false, {300, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        LevelRig rig;
        rig.UseMap(40, 40, 16, Varied);
        rig.UseTileSet(kTileSetLevel, 4, 4, 10);
        rig.scene->run.levelNoMap = c.noMap;
        rig.Level().pendingBorders = c.borders;
        rig.Level().bordersPending = true;
        ASSERT_TRUE(rig.Start(20, 20)) << c.name;
        EXPECT_EQ(rig.Buffer().ringImage, nullptr) << c.name;
        rig.ClearFrame(0x1234);
        rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
        rig.scene->backgroundBuffer.Scroll();
        EXPECT_EQ(rig.FramePixel(90, 100), 0x1234u) << c.name;
    }
}

// Which cells a camera move draws, counted as the buffer's blits (one per tile drawn).
TEST(BackBuf, OnlyWhatChangedIsDrawn)
{
    struct Case {
        const char* name;
        Step from, to;
        bool forceAfter;  // a forced update follows the move
        int blits;
    } cases[] = {
        {"one pixel inside a tile", {16, 16, false}, {17, 16, true}, false, 0},
        {"across a tile to the right", {16, 16, false}, {32, 16, true}, false, 14},
        {"across a tile to the left", {16, 16, false}, {15, 16, true}, false, 14},
        {"across a tile downward", {16, 16, false}, {16, 32, true}, false, 12},
        {"diagonal across both", {16, 16, false}, {32, 32, true}, false, 14 + 11},
        {"forced update without a move", {16, 16, false}, {16, 16, false}, true, 0},
        {"jump beyond the ring", {16, 16, false}, {400, 16, true}, false, 12 * 14},
        {"jump beyond the ring, then a forced update", {16, 16, false}, {400, 16, true}, true,
         12 * 14},
    };
    for (const Case& c : cases) {
        LevelRig rig;
        // Every cell of the map differs from the one a ring period away.
        rig.UseMap(60, 60, 16,
                   [](int col, int row) { return static_cast<uint32_t>((col + 2 * row) % 60); });
        rig.UseTileSet(kTileSetLevel, 8, 8, 10);
        ASSERT_TRUE(rig.Start(c.from.x, c.from.y)) << c.name;
        rig.blits = 0;
        rig.Place(c.to.x, c.to.y, c.to.scroll);
        if (c.forceAfter) {
            rig.Buffer().forceRedraw = true;
            rig.scene->backgroundBuffer.Update();
        }
        EXPECT_EQ(rig.blits, c.blits) << c.name;
    }
}

TEST(BackBuf, ACellThatLooksLikeAnEmptyCacheEntryIsDrawn)
{
    // 16-bit cell 0xFFFF: tile 16383 mirrored both ways, in a set of 16384 one-pixel tiles.
    LevelRig rig;
    rig.UseMap(200, 220, 1, [](int, int) { return 0xFFFFu; }, false);
    rig.UseTileSet(kTileSetLevel, 128, 128, 10);
    ASSERT_TRUE(rig.Start());
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.CompareView(), "");
}

TEST(BackBuf, TheUnderLayerShowsWhereTheBaseTileIsZero)
{
    LevelRig rig;
    rig.UseMap(20, 20, 16, [](int col, int) { return col == 3 ? 0u : 5u; });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start());
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    // Without an under-layer, tile 0 is a tile like the others.
    EXPECT_EQ(rig.FramePixel(3 * 16 + 8, 8), rig.TilePixel({0, 0}, 0, 8, 8));

    LevelRig under;
    under.UseMap(20, 20, 16, [](int col, int) { return col == 3 ? 0u : 5u; });
    under.UseTileSet(kTileSetLevel, 4, 4, 10);
    under.UseBotlay([](int, int) { return 2u | (1u << 6); });
    under.UseTileSet(kTileSetBotlay, 4, 4, 200);
    ASSERT_TRUE(under.Start());
    under.scene->backgroundBuffer.DrawToFrame(&under.Frame());
    EXPECT_EQ(under.FramePixel(3 * 16 + 8, 8), under.TilePixel({2, 1}, 1, 8, 8));
    EXPECT_EQ(under.FramePixel(4 * 16 + 8, 8), under.TilePixel({5, 0}, 0, 8, 8));
}

TEST(BackBuf, BaseSetAndLevelSetShareTheTileNumbers)
{
    LevelRig rig;
    rig.UseMap(20, 20, 16, [](int col, int) { return static_cast<uint32_t>(col); });
    rig.UseTileSet(kTileSetBase, 2, 2, 90);   // tiles 0..3
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);  // tiles 4..
    ASSERT_TRUE(rig.Start());
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.CompareView(), "");
    const uint32_t fromBase = rig.FramePixel(3 * 16 + 8, 8);
    const uint32_t fromLevel = rig.FramePixel(4 * 16 + 8, 8);
    // Tile 3 is the base set's last; tile 4 the level set's first.
    EXPECT_EQ(fromBase, static_cast<uint32_t>(rig.TilePixel({3, 0}, 0, 8, 8)));
    EXPECT_EQ(fromBase,
              static_cast<uint32_t>(rig.Level().tileSets[kTileSetBase]->GetPixel(24, 24)));
    EXPECT_EQ(fromLevel,
              static_cast<uint32_t>(rig.Level().tileSets[kTileSetLevel]->GetPixel(8, 8)));
}

TEST(BackBuf, ASetNarrowerThanATileDrawsNothing)
{
    LevelRig rig;
    rig.UseMap(20, 20, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    rig.Level().tileSets[kTileSetLevel]->CreateForScreen(8, 64, false);
    rig.Level().tilesPerRow[kTileSetLevel] =
        TilesPerImageRow(rig.Level().tileSets[kTileSetLevel].get(), 16);
    EXPECT_EQ(rig.Level().tilesPerRow[kTileSetLevel], 0);
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(rig.blits, 0);
    rig.ClearFrame(0x1234);
    rig.scene->backgroundBuffer.DrawRegion(&rig.Frame(), 0, 176, 0, 208);
    EXPECT_EQ(rig.FramePixel(40, 40), 0x1234u);
}

// A map that names tiles its set does not have draws nothing there, and tells each such tile
// once, however often it is drawn.
TEST(BackBuf, ATileBeyondItsSetIsToldOnce)
{
    testsupport::LogCapture log;
    LevelRig rig;
    rig.UseMap(20, 20, 16, [](int col, int) { return static_cast<uint32_t>(col); });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);  // tiles 0..15
    ASSERT_TRUE(rig.Start());
    for (const int x : {144, 0, 144}) {
        rig.Level().cameraX = x;
        rig.scene->backgroundBuffer.Update();
        rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
        rig.scene->backgroundBuffer.DrawRegion(&rig.Frame(), 0, 176, 0, 208);
    }
    for (int tile = 0; tile < 20; ++tile) {
        const std::string told = "tile " + std::to_string(tile) + " is beyond its tile set of 16 tiles: it draws nothing";
        EXPECT_EQ(log.Count([&](const std::string& line) { return line == told; }), tile >= 16 ? 1u : 0u) << tile;
    }
}

TEST(BackBuf, BackgroundModeFreezesTheFrame)
{
    LevelRig rig;
    rig.UseMap(60, 60, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(40, 40));
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    rig.Frame().SetClip(0, 0, 176, 208);
    rig.Frame().SetNativeColor(0x0F0F);
    rig.Frame().FillRect(10, 10, 20, 20);  // drawn before opcode 23 in the list
    const uint32_t tilePixel = rig.FramePixel(100, 100);

    rig.scene->backgroundBuffer.SetMode(1);
    rig.Place(200, 300, true);  // later scrolling does not reach the frozen picture
    rig.ClearFrame(0);
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.FramePixel(15, 15), 0x0F0Fu);
    EXPECT_EQ(rig.FramePixel(100, 100), tilePixel);

    rig.scene->backgroundBuffer.SetMode(0);
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.CompareView(), "");
}

TEST(BackBuf, BackgroundModeWithoutARingOnlyChangesTheMode)
{
    LevelRig rig;
    rig.scene->run.levelNoMap = true;
    rig.scene->backgroundBuffer.SetMode(1);
    EXPECT_EQ(rig.Buffer().mode, 1);
    EXPECT_EQ(rig.Buffer().ringImage, nullptr);
    rig.scene->backgroundBuffer.SetMode(0);
    EXPECT_EQ(rig.Buffer().mode, 0);
}

TEST(BackBuf, AReleasedRingIsLeftAlone)
{
    LevelRig rig;
    rig.UseMap(60, 60, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(40, 40));
    rig.scene->backgroundBuffer.Release();
    rig.blits = 0;
    rig.Buffer().fullRedraw = true;
    rig.Place(57, 80, true);
    rig.Place(500, 80, false);
    rig.scene->backgroundBuffer.DrawCell(3, 3, 1, 1, -1, nullptr);
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.blits, 0);
}

TEST(BackBuf, RegionRedrawsNonZeroBaseTilesOverEarlierDrawing)
{
    LevelRig rig;
    rig.UseMap(40, 40, 16, [](int col, int row) { return (col + row) % 2 == 0 ? 0u : 3u; });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    rig.Level().pendingBorders = {8, 4, 0, 0};
    rig.Level().bordersPending = true;
    ASSERT_TRUE(rig.Start(16, 32));
    rig.ClearFrame(0x0F0F);  // the sprites drawn earlier in the list
    // View x 20..50, y 16..40: the cells of columns 2..4, rows 3..4 of the map overlap it.
    rig.scene->backgroundBuffer.DrawRegion(&rig.Frame(), 20, 50, 16, 40);
    const ViewBorders& b = rig.Level().borders;
    for (int row = 2; row <= 5; ++row)
        for (int col = 1; col <= 5; ++col) {
            const int fx = b.left + (col * 16 - 16) + 8;  // centre of the cell in the frame
            const int fy = b.top + (row * 16 - 32) + 8;
            const bool inRegion = col >= 2 && col <= 4 && row >= 3 && row <= 4;
            const bool zero = (col + row) % 2 == 0;
            const uint32_t want = inRegion && !zero
                                      ? static_cast<uint32_t>(rig.TilePixel({3, 0}, 0, 8, 8))
                                      : 0x0F0Fu;
            EXPECT_EQ(rig.FramePixel(fx, fy), want) << col << ", " << row;
        }
}

TEST(BackBuf, TheExclusionRectangleKeepsTheBackgroundOut)
{
    LevelRig rig;
    rig.UseMap(40, 40, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(5, 9));
    rig.scene->render.exclusion = {30, 50, 90, 120};
    rig.ClearFrame(0x0F0F);
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    for (int y = 0; y < 208; y += 3)
        for (int x = 0; x < 176; x += 3) {
            const bool inside = x >= 30 && x < 90 && y >= 50 && y < 120;
            const uint32_t want = inside ? 0x0F0Fu : static_cast<uint32_t>(rig.Expected(x, y));
            ASSERT_EQ(rig.FramePixel(x, y), want) << x << ", " << y;
        }
}

TEST(BackBuf, RowParallaxScrollsEachRowByItsFactor)
{
    LevelRig rig;
    rig.UseMap(40, 20, 16, Varied);
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    // Factors at offset 4: rows 0..2 = 0, 512, 1024; the table ends there.
    rig.byteTable = {9, 9, 9, 9, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04};
    rig.Level().cameraMode = kCameraSmoothParallax;
    rig.Level().parallaxOffset = 4;
    ASSERT_TRUE(rig.Start(300, 0));
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    LevelState& level = rig.Level();
    for (int row = 0; row < 4; ++row) {
        const int scroll = ParallaxScrollX(level, row, rig.byteTable);
        for (int x = 0; x < 176; x += 5) {
            const int wx = scroll + x;
            const int64_t cell = rig.scene->level.GetCellIndex(wx / 16, row, -1);
            const LevelCell tile = DecodeCell(level.base.At(cell), true);
            const int64_t want = rig.TilePixel(tile, 0, wx % 16, 7);
            ASSERT_EQ(rig.FramePixel(x, row * 16 + 7), static_cast<uint32_t>(want))
                << "row " << row << " x " << x;
        }
    }
    EXPECT_EQ(ParallaxScrollX(level, 0, rig.byteTable), 640 / 2 - 88);
    EXPECT_EQ(ParallaxScrollX(level, 3, rig.byteTable), 300);  // past the table: the camera's
}

TEST(BackBuf, OverlayRowsAreDrawnWhereTheListSays)
{
    LevelRig rig;
    rig.UseMap(30, 20, 16,
               [](int col, int row) { return row == 2 ? (col % 2 == 0 ? 0u : 6u) : 1u; });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    // Pass 1 list at offset 0: source row 2 onto screen row 5; then source row 0 ends it.
    // Pass 0 list at offset 4 runs into the table's end without a closing row.
    rig.byteTable = {2, 5, 0, 0, 2, 7};
    rig.Level().overlayOffsets[1] = 0;
    rig.Level().overlayOffsets[0] = 4;
    ASSERT_TRUE(rig.Start(32, 0));
    struct Case {
        int pass, screenRow;
    } cases[] = {{1, 5}, {0, 7}};
    for (const Case& c : cases) {
        rig.ClearFrame(0x0F0F);
        rig.scene->backgroundBuffer.DrawOverlay(&rig.Frame(), c.pass);
        const int y = c.screenRow * 16 + 8;
        // Factor 1024 without a parallax table: the row scrolls with the camera (x 32).
        EXPECT_EQ(rig.FramePixel(8, y), 0x0F0Fu) << c.pass;  // column 2: tile 0 is not drawn
        EXPECT_EQ(rig.FramePixel(16 + 8, y), static_cast<uint32_t>(rig.TilePixel({6, 0}, 0, 8, 8)))
            << c.pass;
        EXPECT_EQ(rig.FramePixel(16 + 8, y - 16), 0x0F0Fu) << c.pass;
    }
}

}  // namespace
