// Tile and grid-coordinate commands of object 0 on a small level: conversions, grid modes,
// attribute lookups and searches, layer cells, remapping, and the zero cell size.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "scene/level_state.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;

uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

// A 4 x 3 level of 16-pixel tiles; attribute of cell i is 10 + i, base cell i is 100 + i, and
// the under-layer holds 16-bit cells 1000 + i.
struct TileFixture {
    TileFixture()
    {
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        LevelState& level = h.scene().map;
        level.mapWidth = level.strideWidth = 4;
        level.mapHeight = level.strideHeight = 3;
        level.cellCount = 12;
        level.tileWidth = level.tileHeight = 16;
        level.base.cellsAreBytes = true;
        for (int i = 0; i < 12; ++i) {
            level.attributes.push_back(static_cast<int8_t>(10 + i));
            level.base.byteCells.push_back(static_cast<uint8_t>(100 + i));
            level.botlay.wordCells.push_back(static_cast<uint16_t>(1000 + i));
        }
        h.Object(0).cellWidth = h.Object(0).cellHeight = 16;
    }

    void Run(const std::vector<uint8_t>& code)
    {
        h.Load(code);
        h.services.commandBudget = 100;
        h.Object(0).Run(0);
    }
    int32_t G(int n) { return h.script().globals.At(n); }
    LevelState& Level() { return h.scene().map; }
    CScriptObject& O() { return h.Object(0); }

    LogCapture log;
    ScriptHarness h;
};

TEST(ScriptTileCommands, GridConversions)
{
    const struct {
        const char* what;
        int32_t cell;
        std::vector<uint8_t> code;  // result in global 0
        int32_t expected;
    } cases[] = {
        {"pixel_to_grid_x 16 on 16", 16, {0x29, 0, 16, Y}, 64},
        {"pixel_to_grid_x 8 on 16", 16, {0x29, 0, 8, Y}, 32},
        {"pixel_to_grid_x -1 on 16", 16, {0x29, 0, B(-1), Y}, -4},
        {"pixel_to_grid_y 16 on 16", 16, {0x28, 0, 16, Y}, 64},
        {"grid_to_pixel_x 64 on 16", 16, {kEsc, 0xAA, 0, 64, Y}, 16},
        {"grid_to_pixel_x 1 on 16", 16, {kEsc, 0xAA, 0, 1, Y}, 0},
        {"grid_to_pixel_y -64 on 16", 16, {kEsc, 0xAB, 0, B(-64), Y}, -16},
        {"pixel_to_grid_x 1 on 24 truncates", 24, {0x29, 0, 1, Y}, 2},
        {"pixel_to_grid_x -1 on 24 truncates toward zero", 24, {0x29, 0, B(-1), Y}, -2},
        {"pixel_to_grid_x on a zero cell", 0, {0x29, 0, 16, Y}, 0},
        {"grid_to_pixel_x on a zero cell", 0, {kEsc, 0xAA, 0, 64, Y}, 0},
        {"grid_x_of on a zero cell", 0, {kEsc, 0x1C, 0, Y}, 0},
    };
    for (const auto& c : cases) {
        TileFixture f;
        f.O().cellWidth = f.O().cellHeight = c.cell;
        f.O().x128 = 100 * 128;
        f.Run(c.code);
        EXPECT_EQ(f.G(0), c.expected) << c.what;
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

TEST(ScriptTileCommands, GridModes)
{
    const struct {
        int mode;
        int32_t frameW, frameH;
        int32_t cellW, cellH, originX, originY;
    } cases[] = {
        {0, 240, 320, 16, 16, 0, 0},
        {1, 240, 320, 30, 40, 0, 0},
        {2, 240, 320, 15, 20, 0, 0},
        {3, 240, 320, 16, 21, 0, 2},
        {4, 240, 320, 16, 16, 112, -8},
        {5, 240, 320, 16, 16, 112, 152},
        {6, 240, 320, 16, 16, 112, 312},
        {3, 10, 10, 0, 0, 5, 5},  // a target below 15 pixels: zero cells
    };
    for (const auto& c : cases) {
        TileFixture f;
        f.h.scene().render.frameWidth = c.frameW;
        f.h.scene().render.frameHeight = c.frameH;
        // set_grid_mode, then pixel_to_grid_x 32 through the refreshed cell size.
        f.Run({kEsc, 0x01, B(c.mode), 0x29, 0, 32, Y});
        EXPECT_EQ(f.O().cellWidth, c.cellW) << c.mode;
        EXPECT_EQ(f.O().cellHeight, c.cellH) << c.mode;
        EXPECT_EQ(f.O().gridOriginX, c.originX) << c.mode;
        EXPECT_EQ(f.O().gridOriginY, c.originY) << c.mode;
        if (c.mode != 0) {
            EXPECT_EQ(f.O().activityMargin, -1) << c.mode;
        }
        EXPECT_EQ(f.G(0), c.cellW > 0 ? 32 * 64 / c.cellW : 0) << c.mode;
    }
    // An unknown mode keeps the cell size.
    TileFixture f;
    f.Run({kEsc, 0x01, 9, Y});
    EXPECT_EQ(f.O().cellWidth, 16);
}

TEST(ScriptTileCommands, TileAttrAt)
{
    const struct {
        const char* what;
        int32_t cell;
        int32_t dx, dy, anchor;
        int32_t expected;
    } cases[] = {
        // The object sits at (20, 40): cell (1, 2), attribute 19.
        {"anchor 5 adds the offsets", 16, 64, -64, 5, 16},
        {"anchor 7 ignores the offsets", 16, 64, -64, 7, 19},
        {"a point below the map gives the default", 16, 0, 64, 5, 0},
        {"a zero cell size gives the default", 0, 0, 0, 5, 0},
    };
    for (const auto& c : cases) {
        TileFixture f;
        f.O().cellWidth = f.O().cellHeight = c.cell;
        f.O().x = 20;
        f.O().y = 40;
        f.Run({0x2C, B(c.dx), B(c.dy), B(-1), B(c.anchor), Y});
        EXPECT_EQ(f.O().accumulator, c.expected) << c.what;
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

TEST(ScriptTileCommands, FindTileAttr)
{
    const struct {
        const char* what;
        int32_t col, row, lo, hi, order;
        int32_t f, colOut, rowOut, attr;
    } cases[] = {
        {"order 0 from (-1, 0) finds row 0 first", -1, 0, 10, 30, 0, 1, 0, 0, 10},
        {"the next call finds the next cell", 0, 0, 10, 30, 0, 1, 1, 0, 11},
        {"order 1 runs down the column", 0, -1, 14, 30, 1, 1, 0, 1, 14},
        {"no match ends below the map", -1, 0, 50, 60, 0, 0, 0, 3, -7},
        {"col + 1 does not overflow", INT_MAX, 0, 10, 30, 0, 1, 0, 1, 14},
    };
    for (const auto& c : cases) {
        TileFixture f;
        f.h.script().globals.At(1) = c.col;
        f.h.script().globals.At(2) = c.row;
        f.h.script().globals.At(3) = -7;
        f.Run({kEsc, 0xD2, 1, 2, 3, B(c.lo), B(c.hi), B(c.order), Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.G(1), c.colOut) << c.what;
        EXPECT_EQ(f.G(2), c.rowOut) << c.what;
        EXPECT_EQ(f.G(3), c.attr) << c.what;
    }
}

TEST(ScriptTileCommands, TileAttrCells)
{
    TileFixture f;
    // A screen-grid object with the camera 24 pixels in: column 0 reads column 2 (1.5 rounds up).
    f.O().gridMode = 1;
    f.Level().cameraX = 24;
    f.Run({kEsc, 0xD3, 0, 0, 4, Y});
    EXPECT_EQ(f.G(4), 12);
    EXPECT_EQ(f.O().accumulator, 12);

    // set_tile_attr writes the low 8 bits; a cell outside changes nothing.
    TileFixture g;
    g.Run({kEsc, 0x58, 3, 2, B(-3), kEsc, 0x58, 9, 9, 77, Y});
    EXPECT_EQ(g.Level().attributes[11], -3);
    std::vector<int8_t> expected;
    for (int i = 0; i < 11; ++i)
        expected.push_back(static_cast<int8_t>(10 + i));
    EXPECT_EQ(std::vector<int8_t>(g.Level().attributes.begin(), g.Level().attributes.end() - 1), expected);

    // get_tile_attr outside the map leaves F and the variable alone.
    TileFixture o;
    o.O().accumulator = 42;
    o.h.script().globals.At(4) = 9;
    o.Run({kEsc, 0xD3, 9, 9, 4, Y});
    EXPECT_EQ(o.O().accumulator, 42);
    EXPECT_EQ(o.G(4), 9);
}

// A column beyond the left or right edge is outside the map, not a cell of the row before or
// after: it reads as the default attribute (solid), and get_tile_attr leaves its variable alone.
TEST(ScriptTileCommands, ColumnsBeyondTheEdgesAreOutsideTheMap)
{
    const struct {
        const char* what;
        int32_t x, dxPixels;
    } points[] = {
        {"left of column 0 in row 1 (row 0's last cell by index)", 4, -20},
        {"right of column 3 in row 1 (row 2's first cell by index)", 60, 8},
    };
    for (const auto& p : points) {
        TileFixture f;
        f.O().x = p.x;
        f.O().y = 20;
        f.Run({0x2C, B(p.dxPixels * 4), 0, B(-1), 5, Y});
        EXPECT_EQ(f.O().accumulator, 0) << p.what;
    }
    for (int column : {-1, 4}) {
        TileFixture o;
        o.O().accumulator = 42;
        o.h.script().globals.At(4) = 9;
        o.Run({kEsc, 0xD3, B(column), 1, 4, Y});
        EXPECT_EQ(o.O().accumulator, 42) << "column " << column;
        EXPECT_EQ(o.G(4), 9) << "column " << column;
    }
}

TEST(ScriptTileCommands, LayerCells)
{
    TileFixture f;
    f.O().column = 2;
    f.O().row = 1;
    f.Run({kEsc, 0x4D, 0, kEsc, 0x4E, B(-2), kEsc, 0x4D, 1, Y});
    EXPECT_EQ(f.G(0), 106);
    EXPECT_EQ(f.G(1), -2);  // signed 8-bit cells
    EXPECT_EQ(f.O().accumulator, -2);
    EXPECT_TRUE(f.h.scene().background.forceRedraw);

    // The under-layer: read, then write value & 255.
    TileFixture b;
    b.Run({kEsc, 0xB4, 1, 2, B(0x1234 & 0xFF), kEsc, 0xB5, 1, 2, Y});
    EXPECT_EQ(b.O().accumulator, 0x34);

    // A cell outside the under-layer is neither read nor written.
    TileFixture out;
    out.O().accumulator = 42;
    out.Level().strideWidth = 100;  // cell indices beyond the layers
    out.Run({kEsc, 0xB4, 1, 2, 7, kEsc, 0xB5, 1, 2, Y});
    EXPECT_EQ(out.O().accumulator, 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out.Level().botlay.wordCells[static_cast<size_t>(i)], 1000 + i);
    EXPECT_FALSE(out.h.scene().background.forceRedraw);
}

TEST(ScriptTileCommands, Remapping)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t mode, mapW, mapH;
    } cases[] = {
        // Tables at offset 8 (the yield and padding); the bytecode is 16 bytes long.
        {"rows", {kEsc, 0xE2, 2, 8, 0, 0, Y, 0, 2, 1, 0, 0, 0, 0, 0, 0}, 0, 4, 2},
        {"rows with shifts", {kEsc, 0xE3, 2, 8, 0, 0, Y, 0, 0, 2, 0, 1, 0, 0, 0, 0}, 1, 4, 2},
        {"columns", {kEsc, 0xE4, 3, 8, 0, 0, Y, 0, 3, 2, 1, 0, 0, 0, 0, 0}, 2, 3, 3},
        {"negative count ignored", {kEsc, 0xE2, B(-1), 8, 0, 0, Y, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 4, 3},
        {"table past the bytecode ignored", {kEsc, 0xE3, 5, 8, 0, 0, Y, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 4, 3},
        {"table offset far out ignored", {kEsc, 0xE2, 1, 0xF0, 0xFF, 0x7F, Y, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 4, 3},
    };
    for (const auto& c : cases) {
        TileFixture f;
        f.Run(c.code);
        EXPECT_EQ(f.Level().remap.mode, c.mode) << c.what;
        EXPECT_EQ(f.Level().mapWidth, c.mapW) << c.what;
        EXPECT_EQ(f.Level().mapHeight, c.mapH) << c.what;
        EXPECT_EQ(f.h.scene().background.fullRedraw, c.mode >= 0) << c.what;
    }
}

// A screen-grid object on a level without tiles: no cell is under it and nothing is written.
TEST(ScriptTileCommands, ZeroTileSizeScreenGrid)
{
    TileFixture f;
    f.Level().tileWidth = f.Level().tileHeight = 0;
    f.O().gridMode = 1;
    f.O().accumulator = 42;
    f.Run({kEsc, 0x4E, 5, kEsc, 0x4D, 0, Y});
    EXPECT_EQ(f.O().accumulator, 42);
    EXPECT_EQ(f.Level().base.byteCells[0], 100);
    EXPECT_EQ(f.h.services.quitRequests, 0);
}

}  // namespace
