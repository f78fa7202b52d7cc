// View, ring and camera arithmetic of the level, and the cell-index remapping.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/level_geometry.h"

namespace {

// A map of columns x rows tiles of tile x tile pixels, with a view of the given size.
LevelState Level(int columns, int rows, int tile, int viewWidth, int viewHeight)
{
    // Builds the state that most of these tests start from. The view size has to be set before
    // ComputeLevelMetrics, which derives the ring and camera limits from it. The strides equal the
    // map size, so a cell index is column + row * columns.
    LevelState s;
    s.mapWidth = s.strideWidth = columns;
    s.mapHeight = s.strideHeight = rows;
    s.tileWidth = s.tileHeight = tile;
    ApplyViewBorders(s, viewWidth, viewHeight);
    // EXPECT, not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a LevelState.
    EXPECT_TRUE(ComputeLevelMetrics(s, true));
    return s;
}

TEST(LevelGeometry, RingGeometry)
{
    // How the columns follow from each other: tilesPerView is view / tile rounded up, columns is
    // one more, and period is columns * tile. The ring equals the view when the tile divides it,
    // otherwise it is view + tile. For 180 and 16: 12 tiles, 13 columns, period 208, ring 196. An
    // empty view still keeps one column.
    struct Case {
        int view, tile;
        int ring, tilesPerView, columns, period;
    } cases[] = {
        {176, 16, 176, 11, 12, 192},
        {180, 16, 196, 12, 13, 208},
        {16, 16, 16, 1, 2, 32},
        {5, 8, 13, 1, 2, 16},
        {0, 16, 0, 0, 1, 16},
    };
    for (const Case& c : cases) {
        const LevelState s = Level(40, 40, c.tile, c.view, c.view);
        EXPECT_EQ(s.ringWidth, c.ring) << c.view << "/" << c.tile;
        EXPECT_EQ(s.ringHeight, c.ring) << c.view << "/" << c.tile;
        EXPECT_EQ(s.tilesPerViewX, c.tilesPerView) << c.view << "/" << c.tile;
        EXPECT_EQ(s.ringColumns, c.columns) << c.view << "/" << c.tile;
        EXPECT_EQ(s.ringRows, c.columns) << c.view << "/" << c.tile;
        EXPECT_EQ(s.periodWidth, c.period) << c.view << "/" << c.tile;
    }
}

TEST(LevelGeometry, CameraLimitsAndMapSize)
{
    const LevelState s = Level(20, 10, 16, 176, 80);
    EXPECT_EQ(s.mapPixelWidth, 320);
    EXPECT_EQ(s.mapPixelHeight, 160);
    // Centres are kept in 1/128 pixel, so half of a 176-pixel view is 176 * 64 = 11264. A centre
    // at this limit puts the camera's left edge at 0.
    EXPECT_EQ(s.minCentreX, 176 * 64);
    // 40960 - 11264 = 29696, the centre at which the right edge of the view meets the right edge
    // of the map.
    EXPECT_EQ(s.maxCentreX, 320 * 128 - 176 * 64);
    EXPECT_EQ(s.minCentreY, 80 * 64);
    EXPECT_EQ(s.maxCentreY, 160 * 128 - 80 * 64);
    EXPECT_EQ(s.halfViewX128, 88 * 128);
}

TEST(LevelGeometry, BordersShapeTheView)
{
    // The first and third border values come off the height, the second and fourth off the width.
    // In the pixel case, 4 + 8 = 12 leaves a width of 164 and 10 + 6 = 16 leaves a height of 192.
    struct Case {
        const char* name;
        ViewBorders pending;
        bool inTiles;
        int viewWidth, viewHeight;
    } cases[] = {
        {"pixels", {10, 4, 6, 8}, false, 176 - 12, 208 - 16},
        // 1/64 of a tile: 64 is one 16-pixel tile, 32 half of one.
        {"tiles", {64, 32, 0, 128}, true, 176 - 8 - 32, 208 - 16},
        // Borders wider than the target leave an empty view, never a negative one.
        {"too wide", {200, 100, 200, 100}, false, 0, 0},
    };
    for (const Case& c : cases) {
        LevelState s;
        s.mapWidth = s.mapHeight = s.strideWidth = 30;
        s.tileWidth = s.tileHeight = 16;
        s.pendingBorders = c.pending;
        s.pendingInTiles = c.inTiles;
        // New borders wait in pendingBorders behind this flag; ApplyViewBorders takes them over
        // and clears it.
        s.bordersPending = true;
        ApplyViewBorders(s, 176, 208);
        EXPECT_FALSE(s.bordersPending) << c.name;
        EXPECT_EQ(s.viewWidth, c.viewWidth) << c.name;
        EXPECT_EQ(s.viewHeight, c.viewHeight) << c.name;
        // An empty view is still valid for the metrics, unlike a bad tile side: the ring may
        // shrink to 0, but one column remains.
        ASSERT_TRUE(ComputeLevelMetrics(s, true)) << c.name;
        EXPECT_GE(s.ringWidth, 0) << c.name;
        EXPECT_GE(s.ringColumns, 1) << c.name;
    }
}

TEST(LevelGeometry, TileSidesOfZeroOrLessAreRefusedWithAMap)
{
    for (int side : {0, -16}) {
        // Only the width is bad here, the height stays 16, so one wrong side is enough for the
        // refusal.
        LevelState s;
        s.mapWidth = s.mapHeight = 10;
        s.tileWidth = side;
        s.tileHeight = 16;
        ApplyViewBorders(s, 176, 208);
        EXPECT_FALSE(ComputeLevelMetrics(s, true)) << side;
        // Without a map nothing divides by the side: 16 tiles per view.
        ASSERT_TRUE(ComputeViewLimits(s, 176, 208, false)) << side;
        // The last argument of ComputeViewLimits decides that there is no map, although mapWidth
        // and mapHeight are still 10. The 16 is a fixed count and not derived from a tile, since
        // 176 / 16 would give 11.
        EXPECT_EQ(s.tilesPerViewX, 16) << side;
        EXPECT_EQ(s.ringWidth, 176) << side;
    }
}

TEST(LevelGeometry, ViewLimitsPlaceTheCameraAndKeepItOnTheMap)
{
    // Starts with a 100 x 100 view so that the checks below show ComputeViewLimits replacing the
    // view size and its halves.
    LevelState s = Level(40, 40, 16, 100, 100);
    s.centreX = 20 * 128;  // left of the half view: the camera would be negative
    s.centreY = 300 * 128;
    ASSERT_TRUE(ComputeViewLimits(s, 176, 208, true));
    EXPECT_EQ(s.viewWidth, 176);
    EXPECT_EQ(s.halfViewX, 88);
    // 20 - 88 = -68 is raised to 0, while the y position is inside the limits and stays unclamped.
    EXPECT_EQ(s.cameraX, 0);
    EXPECT_EQ(s.cameraY, 300 - 104);
}

TEST(LevelGeometry, GlideTruncatesTowardZero)
{
    // Each step adds (target - centre) / divisor, cut toward zero: 800 / 8 = 100, then 700 / 8 =
    // 87, then 613 / 8 = 76. Both directions therefore move by the same amounts, and a remainder
    // smaller than the divisor, such as 7, is never covered.
    struct Case {
        const char* name;
        int mode, divisor, start, target;
        std::vector<int> centres;
    } cases[] = {
        {"ahead", kCameraSmooth, 8, 0, 800, {100, 187, 263}},
        {"behind", kCameraSmoothParallax, 8, 800, 0, {700, 613, 537}},
        {"last pixels stay", kCameraSmooth, 8, 0, 7, {0, 0}},
        {"divisor 0 jumps", kCameraSmooth, 0, 0, 800, {800}},
        {"negative divisor jumps", kCameraSmooth, -3, 0, 800, {800}},
        {"jump mode does not glide", kCameraJump, 8, 0, 800, {0}},
        {"centred mode does not glide", kCameraCentred, 8, 0, 800, {0}},
    };
    for (const Case& c : cases) {
        LevelState s = Level(100, 100, 16, 176, 208);
        s.cameraMode = c.mode;
        s.centreX = c.start;
        s.targetX = c.target;
        for (int expected : c.centres) {
            StepCamera(s, c.divisor);
            EXPECT_EQ(s.centreX, expected) << c.name;
            // The shift rounds down, where a division would round toward zero: for centre 100,
            // (100 - 11264) >> 7 is -88, not -87. The negative result also shows that StepCamera
            // does not hold the camera on the map.
            EXPECT_EQ(s.cameraX, (expected - s.halfViewX128) >> 7) << c.name;
        }
    }
}

TEST(LevelGeometry, ClampingTheTarget)
{
    LevelState s = Level(40, 40, 16, 176, 208);
    // The limits here are 11264 and 640 * 128 - 11264 = 70656, so 30000 passes unchanged.
    struct Case {
        int x, expected;
    } cases[] = {
        {-5000, s.minCentreX}, {s.minCentreX, s.minCentreX}, {30000, 30000},
        {s.maxCentreX + 1, s.maxCentreX}, {INT32_MAX, s.maxCentreX},
    };
    for (const Case& c : cases) {
        s.targetX = c.x;
        ClampCameraTarget(s);
        EXPECT_EQ(s.targetX, c.expected) << c.x;
    }
    // A map narrower than the view: any target ends at the minimum or the maximum.
    LevelState narrow = Level(5, 40, 16, 176, 208);
    // The map is 80 pixels wide, which gives a minimum of 11264 and a maximum of 10240 - 11264 =
    // -1024. With the limits crossed, the order of the checks shows: a target below the minimum
    // becomes the minimum and is not then cut to the maximum.
    ASSERT_GT(narrow.minCentreX, narrow.maxCentreX);
    narrow.targetX = 0;
    ClampCameraTarget(narrow);
    EXPECT_EQ(narrow.targetX, narrow.minCentreX);
    narrow.targetX = narrow.minCentreX + 1;
    ClampCameraTarget(narrow);
    EXPECT_EQ(narrow.targetX, narrow.maxCentreX);
}

TEST(LevelGeometry, SetCameraInTheJumpingModes)
{
    // The centre starts at 500, and a jump redraws everything only when it moves farther than the
    // 176-pixel ring: 100 does not, 300 does in either direction. The smooth case lies 500 pixels
    // away and still asks for no redraw, because the centre has not moved yet. A snap forces both
    // redraws even for 10 pixels.
    struct Case {
        const char* name;
        int mode;
        bool snap;
        int x;
        bool fullRedraw, forceRedraw, centreMoved;
    } cases[] = {
        {"smooth: target only", kCameraSmooth, false, 1000, false, false, false},
        {"jump within the ring", kCameraJump, false, 500 + 100, false, false, true},
        {"jump beyond the ring", kCameraJump, false, 500 + 300, true, false, true},
        {"parallax jump beyond the ring", kCameraJumpParallax, false, 500 - 300, true, false, true},
        {"snap", kCameraJump, true, 500 + 10, true, true, true},
    };
    for (const Case& c : cases) {
        LevelState s = Level(100, 100, 16, 176, 208);  // ring 176 wide
        BackBufState b;
        s.cameraMode = c.mode;
        s.snapCamera = c.snap;
        s.centreX = 500 * 128;
        s.centreY = 500 * 128;
        SetCameraTarget(s, b, c.x, 500);
        EXPECT_EQ(s.targetX, c.x * 128) << c.name;
        EXPECT_EQ(b.fullRedraw, c.fullRedraw) << c.name;
        EXPECT_EQ(b.forceRedraw, c.forceRedraw) << c.name;
        EXPECT_EQ(s.centreX == s.targetX, c.centreMoved) << c.name;
        // A snap serves one call only; left set, it would force a full redraw on the next camera
        // move too.
        EXPECT_FALSE(s.snapCamera) << c.name;
        if (c.snap) {
            EXPECT_EQ(s.cameraX, c.x - 88) << c.name;
        }
    }
}

// Remapping tables live in the script byte table; reads outside it leave the cell alone.
TEST(LevelGeometry, CellIndexRemapping)
{
    std::vector<uint8_t> table(64, 0);
    table[10 + 2] = 7;                               // mode 0: row 2 -> 7
    // The shift byte is signed and is subtracted from the column, which then wraps at the map
    // width: column 9 with shift -1 gives 10, hence 0, and column 0 with shift 1 gives 9.
    table[20 + 2 * 3] = 0xFF;                        // mode 1, row 3: shift -1, row 4
    table[20 + 2 * 3 + 1] = 4;
    table[20 + 2 * 5] = 1;                           // mode 1, row 5: shift 1, row 6
    table[20 + 2 * 5 + 1] = 6;
    table[40 + 3] = 9;                               // mode 2 default: column 3 -> 9
    table[50 + 3] = 11;                              // mode 2 key 1024: column 3 -> 11
    table[63] = 2;                                   // last byte: mode 0 row 1 at base 62
    struct Case {
        const char* name;
        int mode, count, base;
        int column, row, key;
        int64_t expected;
    } cases[] = {
        {"off", -1, 1, 10, 3, 2, -1, 3 + 2 * 10},
        {"count 0", 0, 0, 10, 3, 2, -1, 3 + 2 * 10},
        {"unknown mode", 3, 1, 10, 3, 2, -1, 3 + 2 * 10},
        {"rows", 0, 1, 10, 3, 2, -1, 3 + 7 * 10},
        {"rows, last byte of the table", 0, 1, 62, 3, 1, -1, 3 + 2 * 10},
        {"rows, past the table", 0, 1, 62, 3, 2, -1, 3 + 2 * 10},
        {"rows, negative base", 0, 1, -5, 3, 2, -1, 3 + 2 * 10},
        {"shift -1 wraps to column 0", 1, 1, 20, 9, 3, -1, 0 + 4 * 10},
        {"shift 1 wraps to the last column", 1, 1, 20, 0, 5, -1, 9 + 6 * 10},
        {"shift inside the map", 1, 1, 20, 4, 5, -1, 3 + 6 * 10},
        {"pair past the table", 1, 1, 62, 4, 1, -1, 4 + 1 * 10},
        {"columns by default", 2, 1, 40, 3, 2, -1, 9 + 2 * 10},
        {"columns by key", 2, 1, 40, 3, 2, 1024, 11 + 2 * 10},
        {"columns, unknown key", 2, 1, 40, 3, 2, 512, 9 + 2 * 10},
        {"columns past the table", 2, 1, 60, 8, 2, -1, 8 + 2 * 10},
    };
    for (const Case& c : cases) {
        LevelState s = Level(10, 10, 16, 176, 208);
        s.remap.mode = c.mode;
        s.remap.count = c.count;
        s.remap.base = c.base;
        // Each pair is a key and an offset into the table. The offset replaces base and is not
        // added to it: key 1024 reads table[50 + 3], whereas 40 + 50 + 3 would be past the end.
        // Key 512 is not listed, so base is used. The mapped column is not wrapped: 11 in a map of
        // 10 columns gives index 31.
        s.remap.pairs = {{256, 0}, {1024, 50}};
        EXPECT_EQ(GetRemappedCellIndex(s, c.column, c.row, c.key, table), c.expected) << c.name;
    }
    // Without a table (the machine's arrays are not reachable yet) nothing is remapped.
    LevelState s = Level(10, 10, 16, 176, 208);
    s.remap = {0, 1, 10, {}};
    // The same settings turn row 2 into row 7 when the table is supplied.
    EXPECT_EQ(GetRemappedCellIndex(s, 3, 2, -1, {}), 3 + 2 * 10);
}

TEST(LevelGeometry, RowParallax)
{
    // One signed 16-bit factor per row, low byte first: 0x00, 0xFC is 0xFC00, or -1024.
    std::vector<uint8_t> table = {0, 0, 0x00, 0x04, 0x00, 0x02, 0x00, 0xFC};  // 0, 1024, 512, -1024
    LevelState s = Level(40, 10, 16, 176, 208);  // 640 wide: centred camera x 232
    s.parallaxOffset = 0;
    s.cameraX = 232 + 100;
    // A row scrolls to 232 + (camera - 232) * factor / 1024. With the camera 100 to the right of
    // centre, factor 512 gives 232 + 50 = 282 and -1024 gives 132; factor 0 keeps the row still.
    struct Case {
        int row, factor, scroll;
    } cases[] = {
        {0, 0, 232}, {1, 1024, 332}, {2, 512, 282}, {3, -1024, 132},
        {4, 1024, 332},  // past the table: follows the camera
        {-1, 1024, 332},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParallaxFactor(s, c.row, table), c.factor) << c.row;
        EXPECT_EQ(ParallaxScrollX(s, c.row, table), c.scroll) << c.row;
    }
}

}  // namespace
