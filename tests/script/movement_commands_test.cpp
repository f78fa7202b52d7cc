// Grid movement, ground and collision commands on a small level with 16-pixel cells: moves and
// cell tracking, the blocked moves, ground tests and settling, placements, box searches, the
// row scan and the line-of-sight walk, with the faults that a bad cell size or index would hit.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "scene/level_state.h"
#include "script/commands/movement.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/script_settings.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;
constexpr int32_t D = 10;    // the default attribute: solid from here on

uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

std::vector<uint8_t> S16(int v)
{
    return {B(v), B(v >> 8)};
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An 8 x 6 level of 16-pixel cells, all empty; the sprite set of the walking fixture: sprite 0
// is 8 x 16 with its foot at the position (box x-4..x+4, y-16..y), sprite 1 is 8 x 8.
struct MoveFixture {
    MoveFixture()
    {
        testsupport::ScriptTableSizes sizes;
        sizes.defaultTileAttribute = D;
        EXPECT_TRUE(testsupport::MakeScriptSettings(h.services.settings, sizes));
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        LevelState& level = h.scene().map;
        level.mapWidth = level.strideWidth = 8;
        level.mapHeight = level.strideHeight = 6;
        level.cellCount = 48;
        level.tileWidth = level.tileHeight = 16;
        level.mapPixelWidth = 128;
        level.mapPixelHeight = 96;
        level.viewWidth = 64;
        level.viewHeight = 48;
        level.attributes.assign(48, 0);
        h.scene().levelFlags.noMap = false;
        O().cellWidth = O().cellHeight = 16;
        h.script().objectSlotCount = 1;
        std::filesystem::copy_file(testsupport::FixturePath("grid_walk") + "/spr.bin",
                                   h.folder.Path() + "/spr.bin");
        EXPECT_TRUE(h.scene().moduleObjectSet.Load("spr"));
    }

    void SetAttr(int col, int row, int a) { Level().attributes.at(static_cast<size_t>(row * 8 + col)) = static_cast<int8_t>(a); }

    // Puts object o at cell (col, row) offset (xo, yo), as a placement would.
    void Place(CScriptObject& o, int col, int row, int xo, int yo)
    {
        o.column = col;
        o.row = row;
        o.cellOffsetX = xo;
        o.cellOffsetY = yo;
        o.x = col * 16 + xo;
        o.y = row * 16 + yo;
        o.x128 = o.x * 128;
        o.y128 = o.y * 128;
    }

    void Run(const std::vector<uint8_t>& code, int index = 0)
    {
        h.Load(code);
        h.services.commandBudget = 200;
        h.Object(index).pc = 0;
        h.Object(index).Run(index);
    }
    int32_t G(int n) { return h.script().globals.At(n); }
    LevelState& Level() { return h.scene().map; }
    CScriptObject& O() { return h.Object(0); }
    // The cell follows the pixel position.
    void ExpectTracked(const CScriptObject& o, const char* what)
    {
        EXPECT_EQ(int64_t{o.column} * 16 + o.cellOffsetX, o.x) << what;
        EXPECT_EQ(int64_t{o.row} * 16 + o.cellOffsetY, o.y) << what;
        EXPECT_GE(o.cellOffsetX, 0) << what;
        EXPECT_LT(o.cellOffsetX, 16) << what;
    }

    LogCapture log;
    ScriptHarness h;
};

TEST(ScriptMovementCommands, GridMoveTracksTheCell)
{
    MoveFixture f;
    f.Place(f.O(), 2, 1, 8, 8);
    f.Run({0x09, 64, 0, Y});
    EXPECT_EQ(f.O().x, 56);
    EXPECT_EQ(f.O().column, 3);
    EXPECT_EQ(f.O().cellOffsetX, 8);

    // One grid unit is a quarter pixel on 16-pixel cells: x moves every fourth time.
    MoveFixture g;
    g.Place(g.O(), 2, 1, 8, 8);
    const int32_t x128 = g.O().x128;
    for (int k = 1; k <= 4; ++k) {
        g.Run({0x09, 1, 0, Y});
        EXPECT_EQ(g.O().x128, x128 + 32 * k);
        EXPECT_EQ(g.O().x, k < 4 ? 40 : 41) << k;
    }
    g.ExpectTracked(g.O(), "quarter steps");
}

TEST(ScriptMovementCommands, PixelMovesOfAnySizeKeepTheCellInStep)
{
    const struct {
        const char* what;
        int dx, dy;
    } cases[] = {
        {"one cell left", -16, 0},
        {"far left, below the map", -30000, 0},
        {"far right and down", 32767, 20000},
        {"up over many rows", 0, -32768},
        {"a pixel", 1, 1},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Place(f.O(), 2, 1, 8, 8);
        f.O().spriteBox[0] = 36;
        f.Run(Join({{kEsc, 0x64, 0}, S16(c.dx), S16(c.dy), {Y}}));
        EXPECT_EQ(f.O().x, 40 + c.dx) << c.what;
        EXPECT_EQ(f.O().y, 24 + c.dy) << c.what;
        EXPECT_EQ(f.O().x128, (40 + c.dx) * 128) << c.what;
        EXPECT_EQ(f.O().spriteBox[0], 36 + c.dx) << c.what;
        f.ExpectTracked(f.O(), c.what);
    }

    // A cell size of 0 carries nothing, and the move still ends.
    MoveFixture z;
    z.Place(z.O(), 2, 1, 8, 8);
    z.O().cellWidth = z.O().cellHeight = 0;
    z.Run(Join({{kEsc, 0x64, 0}, S16(1000), S16(-5), {Y}}));
    EXPECT_EQ(z.O().column, 2);
    EXPECT_EQ(z.O().cellOffsetX, 1008);
    EXPECT_EQ(z.O().cellOffsetY, 3);
}

TEST(ScriptMovementCommands, GroundAttributesAfterAMove)
{
    MoveFixture f;
    f.SetAttr(2, 1, 3);
    f.SetAttr(2, 2, D);
    f.Place(f.O(), 2, 1, 8, 8);
    f.Run({0x09, 0, 0, Y});
    EXPECT_EQ(f.O().cellAttribute, 3);
    EXPECT_EQ(f.O().groundAttribute, 3);
    // On the cell's last pixel row the ground is the cell below.
    f.Run(Join({{kEsc, 0x64, 0}, S16(0), S16(7), {Y}}));
    EXPECT_EQ(f.O().cellOffsetY, 15);
    EXPECT_EQ(f.O().cellAttribute, 3);
    EXPECT_EQ(f.O().groundAttribute, D);
    // Screen-grid objects keep their attributes.
    f.O().gridMode = 1;
    f.Run(Join({{kEsc, 0x64, 0}, S16(0), S16(-8), {Y}}));
    EXPECT_EQ(f.O().groundAttribute, D);
}

TEST(ScriptMovementCommands, GroundTest)
{
    const struct {
        const char* what;
        int g, a, xo, yo, v;
        int32_t expected;
    } cases[] = {
        {"v 3 on ground 3", 3, 0, 0, 0, 3, 1},
        {"v 3 on ground 2", 2, 0, 0, 0, 3, 0},
        {"v 3 on ground D", D, 0, 0, 0, 3, 0},
        {"nothing under an empty cell", 0, 0, 0, 15, 0, 0},
        {"nothing under a solid cell", 0, D, 0, 15, 0, 0},
        {"solid ground", D, 0, 0, 15, 0, 1},
        {"solid ground with v < 0", D, 0, 0, 15, -1, 1},
        {"ground 6 is no slope", 6, 0, 0, 15, 0, 0},
        {"a slope with v < 0", 2, 2, 0, 15, -1, 0},
        {"slope 1 above its surface", 1, 1, 0, 3, 0, 0},
        {"slope 1 on its surface", 1, 1, 0, 4, 0, 1},
        {"slope 2 at x 8", 2, 2, 8, 0, 0, 1},
        {"slope 2 at x 15 above", 2, 2, 15, 2, 0, 0},
        {"slope 3 at x 0", 3, 3, 0, 11, 0, 0},
        {"slope 3 at x 0 on it", 3, 3, 0, 12, 0, 1},
        {"slope 4 at x 0", 4, 4, 0, 3, 0, 0},
        {"slope 4 at x 0 on it", 4, 4, 0, 4, 0, 1},
        {"slope 4 at x 14 from its top", 4, 4, 14, 0, 0, 1},
        {"ground 5 in an empty cell", 5, 0, 0, 15, 0, 1},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.O().groundAttribute = c.g;
        f.O().cellAttribute = c.a;
        f.O().cellOffsetX = c.xo;
        f.O().cellOffsetY = c.yo;
        f.Run({kEsc, 0x1A, B(c.v), Y});
        EXPECT_EQ(f.O().accumulator, c.expected) << c.what;
    }
}

TEST(ScriptMovementCommands, GroundSnap)
{
    const struct {
        const char* what;
        int g, a, xo, yo, s;
        int32_t y;  // the cell's top is 32
        int32_t lastSnapped;
    } cases[] = {
        {"slope 1", 1, 1, 6, 2, 0, 32 + 11, -1},
        {"slope 1 at its foot onto slope 4 steps down", 4, 1, 6, 15, 0, 32 + 16, -1},
        {"slope 2", 2, 2, 6, 9, 0, 32 + 3, -1},
        {"slope 3 over nothing", 0, 3, 6, 2, 0, 32 + 12, -1},
        {"slope 3 at its foot onto slope 2 steps down", 2, 3, 6, 15, 0, 32 + 16, -1},
        {"slope 4", 4, 4, 6, 0, 0, 32 + 5, -1},
        {"slope ground under an empty cell sinks a pixel", 2, 0, 6, 4, 0, 32 + 5, -1},
        {"mode 1 holds", 2, 0, 6, 4, 1, 32 + 4, -1},
        {"ground 5 is flat ground", 5, 0, 6, 4, 0, 31, 31},
        {"a slope cell over solid ground is flat ground", D, 1, 6, 4, 0, 31, 31},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Place(f.O(), 2, 2, c.xo, c.yo);
        f.O().groundAttribute = c.g;
        f.O().cellAttribute = c.a;
        f.Run({kEsc, 0x5E, B(c.s), Y});
        EXPECT_EQ(f.O().y, c.y) << c.what;
        EXPECT_EQ(f.O().y128, f.O().y * 128) << c.what;
        EXPECT_EQ(f.O().lastSnappedY, c.lastSnapped) << c.what;
        f.ExpectTracked(f.O(), c.what);
    }

    // Flat ground: the foot lands on the last pixel row of the nearest cell, once.
    MoveFixture flat;
    flat.Place(flat.O(), 2, 2, 4, 5);  // y = 37
    flat.O().y128 += 100;              // a fraction of a pixel stays
    flat.Run({kEsc, 0x19, Y});
    EXPECT_EQ(flat.O().y, 31);
    EXPECT_EQ(flat.O().y128, 31 * 128 + 100);
    EXPECT_EQ(flat.O().lastSnappedY, 31);
    EXPECT_EQ(flat.O().row, 1);
    EXPECT_EQ(flat.O().cellOffsetY, 15);
    flat.O().y128 = 31 * 128;
    flat.Run({kEsc, 0x19, Y});
    EXPECT_EQ(flat.O().y128, 31 * 128);

    // A cell size of 0 changes nothing.
    MoveFixture z;
    z.Place(z.O(), 2, 2, 4, 5);
    z.O().cellHeight = 0;
    z.Run({kEsc, 0x19, Y});
    EXPECT_EQ(z.O().y, 37);
}

TEST(ScriptMovementCommands, MoveYBlocked)
{
    const struct {
        const char* what;
        int row;  // the foot on the cell's last row: box bottom = y, top = y - 16
        int dy;
        int below;
        int32_t f, y;
    } cases[] = {
        {"free fall", 2, 16, 0, 0, 51},
        {"onto solid", 2, 16, D, D, 47},
        {"d = 0 leaves F", 2, 0, 0, 99, 47},
        {"at the map's foot nothing is tested", 5, 16, 0, 99, 95},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Place(f.O(), 2, c.row, 6, 15);  // x = 38: probes at x 37 and 39, both in column 2
        f.O().accumulator = 99;
        if (c.row + 1 < 6)
            f.SetAttr(2, c.row + 1, c.below);
        f.Run({kEsc, 0x62, 0, B(c.dy), Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().y, c.y) << c.what;
        f.ExpectTracked(f.O(), c.what);
    }
}

TEST(ScriptMovementCommands, MoveYBlockedProbesBothEdges)
{
    const struct {
        const char* what;
        int left, right;
        int32_t f;
        bool moved;
    } cases[] = {
        {"both free", 0, 0, 0, true},
        {"both solid", D, D, D, false},
        {"left solid", D, 0, 0, false},
        {"right solid, left a slope", 2, D, 2, false},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        // x = 48: box 44..52, probes at 47 (column 2) and 49 (column 3), y 47 + 4 in row 3.
        f.Place(f.O(), 3, 2, 0, 15);
        f.SetAttr(2, 3, c.left);
        f.SetAttr(3, 3, c.right);
        f.Run({kEsc, 0x62, 0, 16, Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().y, c.moved ? 51 : 47) << c.what;
    }

    // Upward from box top 0 nothing is tested and F stays.
    MoveFixture top;
    top.Place(top.O(), 2, 1, 8, 0);  // y = 16: box top 0
    top.O().accumulator = 7;
    top.Run({kEsc, 0x62, 0, B(-16), Y});
    EXPECT_EQ(top.O().accumulator, 7);
    EXPECT_EQ(top.O().y, 16);
    // One pixel lower the move is tested and free.
    top.Place(top.O(), 2, 1, 8, 5);
    top.Run({kEsc, 0x62, 0, B(-16), Y});
    EXPECT_EQ(top.O().accumulator, 0);
    EXPECT_EQ(top.O().y, 17);
}

TEST(ScriptMovementCommands, MoveXBlocked)
{
    const struct {
        const char* what;
        int attr;
        int dx;
        int32_t f, x;
    } cases[] = {
        {"into a default-attribute cell", D, 64, D, 40},
        {"into a higher attribute", 50, 64, 50, 40},
        {"into a slope", 3, 64, 0, 56},
        {"into nothing", 0, 64, 0, 56},
        {"left, away from the wall", D, -64, 0, 24},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Place(f.O(), 2, 2, 8, 15);  // (40, 47): box 36..44, middle y 39
        // A 16-pixel move to the right probes x 60, column 3.
        f.SetAttr(3, 2, c.attr);
        f.Run({kEsc, 0x63, 0, B(c.dx), Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().x, c.x) << c.what;
        EXPECT_EQ(f.O().spriteBox[0], c.x - 4) << c.what;
        f.ExpectTracked(f.O(), c.what);
    }
}

TEST(ScriptMovementCommands, Placements)
{
    MoveFixture f;
    f.h.scene().render.fullRect.x = 3;
    f.h.scene().render.fullRect.y = 5;
    f.SetAttr(2, 4, 4);
    f.Run(Join({{0x22}, S16(2), S16(4), {Y}}));
    EXPECT_EQ(f.O().sprite, -1);
    EXPECT_EQ(f.O().x, 2 * 16 + 8 + 3);
    EXPECT_EQ(f.O().y, 4 * 16 + 8 + 5);
    EXPECT_EQ(f.O().x128, f.O().x * 128);
    EXPECT_EQ(f.O().cellOffsetX, 8);
    EXPECT_EQ(f.O().cellAttribute, 4);

    MoveFixture g;
    g.SetAttr(1, 2, 2);
    g.Run(Join({{0x23}, S16(100), S16(130), {Y}}));  // (25, 32.5)
    EXPECT_EQ(g.O().sprite, -1);
    EXPECT_EQ(g.O().x, 25);
    EXPECT_EQ(g.O().y, 32);
    EXPECT_EQ(g.O().y128, 130 * 32);
    EXPECT_EQ(g.O().column, 1);
    EXPECT_EQ(g.O().row, 2);
    EXPECT_EQ(g.O().cellOffsetX, 9);
    EXPECT_EQ(g.O().cellAttribute, 2);

    // A cell size of 0: place_at_grid changes nothing.
    MoveFixture z;
    z.O().cellWidth = 0;
    z.O().sprite = 5;
    z.Run(Join({{0x23}, S16(100), S16(130), {Y}}));
    EXPECT_EQ(z.O().sprite, 5);
    EXPECT_EQ(z.O().x128, 0);
}

TEST(ScriptMovementCommands, PlaceOnView)
{
    const struct {
        const char* what;
        int gridMode;
        int dx, dy, anchor;
        int32_t x, y;
    } cases[] = {
        {"top left, camera added", 0, 2, 3, 0, 100 + 2, 20 + 3},
        {"centre", 0, 0, 0, 5, 100 + 32, 20 + 24},
        {"bottom right", 0, 0, 0, 10, 100 + 64, 20 + 48},
        {"anchor 3 and 12 as right and bottom", 0, 0, 0, 15, 100 + 64, 20 + 48},
        {"a screen grid uses the frame and no camera", 5, 0, 0, 5, 120 - 112, 160 - 152},
        {"the reference's example: -16, -16 from the bottom-right corner", 0, -16, -16, 10, 100 + 64 - 16,
         20 + 48 - 16},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Level().cameraX = 100;
        f.Level().cameraY = 20;
        f.h.scene().render.frameWidth = 240;
        f.h.scene().render.frameHeight = 320;
        f.O().gridMode = c.gridMode;
        if (c.gridMode != 0) {
            f.O().gridOriginX = 112;
            f.O().gridOriginY = 152;
        }
        f.O().spriteBox[0] = 77;
        f.Run({0x12, B(c.dx), B(c.dy), B(c.anchor), Y});
        EXPECT_EQ(f.O().x, c.x) << c.what;
        EXPECT_EQ(f.O().y, c.y) << c.what;
        EXPECT_EQ(f.O().column, c.x / 16) << c.what;
        EXPECT_EQ(f.O().cellOffsetY, c.y % 16) << c.what;
        EXPECT_EQ(f.O().spriteBox[0], 77) << c.what;
    }
    // An offset beyond the operand's -128 to 127, through a variable (mode 2, mask bit 0).
    MoveFixture f;
    f.Level().cameraX = 100;
    f.h.script().globals.At(1) = 200;
    f.Run({0x92, 0x01, 1, 0, 0, Y});
    EXPECT_EQ(f.O().x, 100 + 200);
}

TEST(ScriptMovementCommands, SetBox)
{
    MoveFixture f;
    f.Place(f.O(), 2, 2, 8, 8);  // (40, 40)
    f.Run({kEsc, 0x9A, B(-16), B(-32), 16, 0, Y});
    EXPECT_EQ(f.O().spriteBox[0], 36);
    EXPECT_EQ(f.O().spriteBox[1], 44);
    EXPECT_EQ(f.O().spriteBox[2], 32);
    EXPECT_EQ(f.O().spriteBox[3], 40);
    // A box whose right lies left of its left is refused.
    f.Run({kEsc, 0x9A, 16, 0, B(-16), 0, Y});
    EXPECT_EQ(f.O().spriteBox[0], 36);
}

// Three objects whose boxes overlap object 0's, and one that does not.
struct CollideFixture : MoveFixture {
    CollideFixture()
    {
        for (int i = 1; i <= 4; ++i) {
            CScriptObject& o = h.AddObject(i, 16);
            const int x = i == 4 ? 64 : 40 + i;
            o.spriteBox[0] = x - 4;
            o.spriteBox[1] = x + 4;
            o.spriteBox[2] = 24;
            o.spriteBox[3] = 40;
        }
        h.script().objectSlotCount = 5;
        Place(O(), 2, 2, 8, 8);
        O().spriteBox[0] = 36;
        O().spriteBox[1] = 44;
        O().spriteBox[2] = 24;
        O().spriteBox[3] = 40;
    }
};

TEST(ScriptMovementCommands, CollideNextGoesRoundTheTable)
{
    CollideFixture f;
    f.h.Object(2).ended = 1;
    std::vector<int32_t> found;
    for (int k = 0; k < 4; ++k) {
        f.Run({kEsc, 0x0C, B(-1), Y});
        found.push_back(f.O().accumulator == 1 ? f.O().other : -1);
    }
    // Object 2 has ended and 4 lies apart; the search resumes after the object found last.
    EXPECT_EQ(found, (std::vector<int32_t>{1, 3, 1, 3}));

    // Nothing overlaps: F 0, other -1.
    CollideFixture g;
    g.O().other = 3;
    g.O().spriteBox[0] = 200;
    g.O().spriteBox[1] = 210;
    g.Run({kEsc, 0x0C, B(-1), Y});
    EXPECT_EQ(g.O().accumulator, 0);
    EXPECT_EQ(g.O().other, -1);
}

TEST(ScriptMovementCommands, CollideRect)
{
    CollideFixture f;
    // The rectangle x + 20 .. x + 24 on row y (l, r, t, b in grid units) meets object 4 only.
    f.Run({kEsc, 0x9C, 4 * 20, 4 * 24, 0, 0, Y});
    EXPECT_EQ(f.O().accumulator, 1);
    EXPECT_EQ(f.O().other, 4);
}

TEST(ScriptMovementCommands, CollideParent)
{
    const struct {
        const char* what;
        int32_t parent;
        int32_t ownIndex;
        int32_t f, other;
    } cases[] = {
        {"an overlapping parent", 1, 1, 1, 1},
        {"a parent of own index -2", 1, -2, 0, -1},
        {"a dead parent", 1, -1, 0, -1},
        {"the parent far out of the table", 4000, 1, 0, -1},
        {"a negative parent", -3, 1, 0, -1},
    };
    for (const auto& c : cases) {
        CollideFixture f;
        f.h.Object(1).ownIndex = c.ownIndex;
        f.O().parent = c.parent;
        f.O().other = 9;
        f.Run({kEsc, 0x41, B(-1), Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().other, c.other) << c.what;
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

// Targets (first local 7) in row 2 at x 24 (column 1) and 80 (left edge 76, column 4); the
// scanning object at x 56 in column 3. A range of 127 grid units is 31 pixels.
struct ScanFixture : MoveFixture {
    ScanFixture()
    {
        for (int i : {1, 2}) {
            CScriptObject& o = h.AddObject(i, 16);
            o.locals.At(0) = 7;
            const int x = i == 1 ? 24 : 80;
            o.spriteBox[0] = x - 4;
            o.spriteBox[1] = x + 4;
            o.spriteBox[2] = 32;
            o.spriteBox[3] = 48;
        }
        h.script().objectSlotCount = 3;
        Place(O(), 3, 2, 8, 8);  // (56, 40)
    }
};

TEST(ScriptMovementCommands, ScanRow)
{
    const struct {
        const char* what;
        int dir;
        int blockCol;
        int blockAttr;
        int32_t f, other;
    } cases[] = {
        {"left finds the object in column 1", -1, -1, 0, 1, 1},
        {"right finds the object in column 4", 1, -1, 0, 2, 2},
        {"dir 0 searches left and meets it", 0, -1, 0, 1, 1},
        {"dir -3 steps by one", -3, -1, 0, 1, 1},
        {"a ';' cell between blocks", -1, 2, ';', -1, -1},
        {"a '<' cell in the own column blocks", 1, 3, '<', -1, -1},
        {"an attribute of 64 blocks", 1, 3, 64, -1, -1},
        {"the best column's own cell is not tested", -1, 1, ';', 1, 1},
        {"a solid cell below 59 does not block", 1, 3, D, 2, 2},
    };
    for (const auto& c : cases) {
        ScanFixture f;
        f.O().other = 9;
        if (c.blockCol >= 0)
            f.SetAttr(c.blockCol, 2, c.blockAttr);
        f.Run({kEsc, 0x5C, 0, 0, B(c.dir), 127, Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().other, c.other) << c.what;
    }

    // Out of range: nothing found, other -1.
    ScanFixture near;
    near.Run({kEsc, 0x5C, 0, 0, 1, 4, Y});  // range 1 pixel
    EXPECT_EQ(near.O().accumulator, -1);
    EXPECT_EQ(near.O().other, -1);

    // A row below the map: every walked cell blocks, and nothing outside the table is read.
    ScanFixture out;
    out.O().other = 9;
    out.Place(out.O(), 3, 5, 8, 8);  // y 88; y + 31 = 119 lies in row 7
    out.h.Object(1).spriteBox[2] = 110;
    out.h.Object(1).spriteBox[3] = 130;
    out.Run({kEsc, 0x5C, 0, 127, B(-1), 127, Y});
    EXPECT_EQ(out.O().accumulator, -1);
    EXPECT_EQ(out.O().other, -1);

    // Standing inside a target's box finds it at once.
    ScanFixture inside;
    inside.Place(inside.O(), 1, 2, 8, 8);
    inside.Run({kEsc, 0x5C, 0, 0, 1, 1, Y});
    EXPECT_EQ(inside.O().accumulator, 1);
    EXPECT_EQ(inside.O().other, 1);

    // A cell size of 0 finds nothing and leaves other.
    ScanFixture z;
    z.O().other = 9;
    z.O().cellWidth = 0;
    z.Run({kEsc, 0x5C, 0, 0, B(-1), 127, Y});
    EXPECT_EQ(z.O().accumulator, -1);
    EXPECT_EQ(z.O().other, 9);
}

TEST(ScriptMovementCommands, TraceToObject)
{
    const struct {
        const char* what;
        int tcol, trow, txo, tyo;  // the target
        int wallCol, wallRow;
        int m;
        int32_t f;
    } cases[] = {
        {"under one cell away", 2, 2, 15, 3, -1, -1, -1, 1},
        {"flat, clear", 6, 2, 8, 8, -1, -1, -1, 1},
        {"flat, a wall between", 6, 2, 8, 8, 4, 2, -1, 0},
        {"flat, a wall behind the target", 6, 2, 8, 8, 7, 2, -1, 1},
        {"steep, clear", 2, 5, 8, 8, -1, -1, -1, 1},
        {"steep, a wall between", 2, 5, 8, 8, 2, 4, -1, 0},
        {"m limits the walk", 6, 2, 8, 8, -1, -1, 2, 0},
        {"m long enough", 6, 2, 8, 8, -1, -1, 4, 1},
        {"diagonal", 5, 5, 8, 8, -1, -1, -1, 1},
    };
    for (const auto& c : cases) {
        MoveFixture f;
        f.Place(f.O(), 2, 2, 8, 8);
        CScriptObject& t = f.h.AddObject(1, 16);
        f.Place(t, c.tcol, c.trow, c.txo, c.tyo);
        if (c.wallCol >= 0)
            f.SetAttr(c.wallCol, c.wallRow, D);
        f.Run({kEsc, 0x9B, 1, 0, 0, B(c.m), Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.O().other, c.f == 1 ? 1 : -1) << c.what;
    }

    // A missing target, or one outside the table, is not in sight.
    for (int n : {3, 100, -1}) {
        MoveFixture f;
        f.Place(f.O(), 2, 2, 8, 8);
        f.Run({kEsc, 0x9B, B(n), 0, 0, B(-1), Y});
        EXPECT_EQ(f.O().accumulator, 0) << n;
        EXPECT_EQ(f.O().other, -1) << n;
    }

    // A target whose row the walk never meets: the walk stops at the map's edge.
    MoveFixture away;
    away.Place(away.O(), 2, 2, 8, 8);
    CScriptObject& t = away.h.AddObject(1, 16);
    away.Place(t, 2, 5, 8, 8);
    t.row = 40;  // stale row: the walk would go on for ever
    away.Run({kEsc, 0x9B, 1, 0, 0, B(-1), Y});
    EXPECT_EQ(away.O().accumulator, 0);
    EXPECT_FALSE(away.h.services.watchdogFired);

    // A cell size of 0: not in sight, nothing walked.
    MoveFixture z;
    z.O().cellWidth = 0;
    z.h.AddObject(1, 16);
    z.O().other = 4;
    z.Run({kEsc, 0x9B, 1, 0, 0, B(-1), Y});
    EXPECT_EQ(z.O().accumulator, 0);
    EXPECT_EQ(z.O().other, 4);
}

TEST(ScriptMovementCommands, OtherGridReadsItsByteAndEndsTheSliceWithoutAnOther)
{
    MoveFixture f;
    CScriptObject& t = f.h.AddObject(1, 16);
    t.x128 = 40 * 128;
    t.y128 = 24 * 128;
    f.O().other = 1;
    f.Run({kEsc, 0x59, 3, kEsc, 0x5A, 4, Y});
    EXPECT_EQ(f.G(3), 160);
    EXPECT_EQ(f.G(4), 96);

    // Without a live other the byte is read and the slice ends behind the command.
    MoveFixture g;
    g.O().other = 5;
    g.h.script().globals.At(3) = -7;
    g.Run({kEsc, 0x59, 3, 0x08, 42, Y});
    EXPECT_EQ(g.O().pc, 3u);
    EXPECT_EQ(g.G(3), -7);
    EXPECT_NE(g.O().accumulator, 42);
    g.h.Object(0).Run(0);
    EXPECT_EQ(g.O().accumulator, 42);
}

}  // namespace
