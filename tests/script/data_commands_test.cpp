// Data, level and engine-state commands of object 0: bytecode values at the buffer's edges and
// with variable operands, map copies, level questions without tiles, and the line of sight.

#include <gtest/gtest.h>

#include <algorithm>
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
// Fills the globals beforehand, so that a command that wrote nothing can be told from one that
// wrote 0.
constexpr int32_t kUnset = -999;

// Gives the byte of a negative operand, which a braced uint8_t list would otherwise reject as
// narrowing.
uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

struct DataFixture {
    DataFixture()
    {
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        for (int i = 0; i < 52; ++i)
            h.script().globals.At(i) = kUnset;
    }
    // A 4 x 3 level of 16-pixel tiles with 16-bit base cells; every attribute 0.
    void MakeLevel()
    {
        // The stride equals the width, so a cell's index is row * 4 + column and indices 0..3 are
        // the top row.
        LevelState& level = h.scene().map;
        level.mapWidth = level.strideWidth = 4;
        level.mapHeight = level.strideHeight = 3;
        level.cellCount = 12;
        level.tileWidth = level.tileHeight = 16;
        level.attributes.assign(12, 0);
        level.base.wordCells.assign(12, 0);
    }
    void Run(const std::vector<uint8_t>& code, uint32_t start = 0)
    {
        h.Load(code);
        // Set after loading, so a case can begin in the middle of the code, as the load-address
        // test does at byte 94.
        h.Object(0).pc = start;
        h.services.commandBudget = 100;
        h.Object(0).Run(0);
    }
    int32_t& G(int n) { return h.script().globals.At(n); }
    uint8_t Byte(int i) { return h.script().bytecode.At(i); }
    LevelState& Level() { return h.scene().map; }

    // Declared before the harness, so it is constructed first and destroyed last and is in place
    // for the harness's whole life.
    LogCapture log;
    ScriptHarness h;
};

TEST(ScriptDataCommands, BytecodeValues)
{
    // The operands are the destination, a three-byte address and an index counted in elements:
    // address 5 with index 1 reads the word at 5 + 2 = 7. A value must lie wholly inside the code;
    // otherwise the destination is not written at all.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t g0;
    } cases[] = {
        {"read_word at the last two bytes", {0x1C, 0, 7, 0, 0, 0, Y, 0xFE, 0xFF}, -2},
        {"read_word at the last byte", {0x1C, 0, 8, 0, 0, 0, Y, 0xFE, 0xFF}, kUnset},
        {"read_word with an index", {0x1C, 0, 5, 0, 0, 1, Y, 0x34, 0x12}, 0x1234},
        {"read_word before the buffer", {0x1C, 0, B(-1), 0xFF, 0xFF, 0, Y, 0xFE, 0xFF}, kUnset},
        {"read_byte signed", {0x1D, 0, 7, 0, 0, 0, Y, 0x80}, -128},
        {"read_byte past the end", {0x1D, 0, 7, 0, 0, 1, Y, 0x80}, kUnset},
        {"read_long", {kEsc, 0x42, 0, 8, 0, 0, 0, Y, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"read_long one short", {kEsc, 0x42, 0, 9, 0, 0, 0, Y, 0x78, 0x56, 0x34, 0x12}, kUnset},
        // Address 7 from g10, index 2^31 from g11: 2 x index wraps to 0 in 32 bits.
        {"read_word index product overflow", {0x80 | 0x1C, 0x03, 0, 10, 0, 0, 11, Y, 0xFE, 0xFF}, kUnset},
    };
    for (const auto& c : cases) {
        DataFixture f;
        // The overflow case takes this as its address, where FE FF is stored. If 2 * INT_MIN were
        // allowed to wrap to 0, g0 would become -2; kUnset shows that the read was refused.
        f.G(10) = 8;
        f.G(11) = INT_MIN;
        f.Run(c.code);
        EXPECT_EQ(f.G(0), c.g0) << c.what;
        // A read outside the code is simply skipped; it does not ask the engine to quit.
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

TEST(ScriptDataCommands, BytecodeWrites)
{
    // Each code is 12 bytes long, so bytes 8..11 are its end. A single write that crosses the end
    // changes nothing, not even the bytes that would fit: a word at 11 leaves the 4 there. A fill
    // keeps the elements that fit, as with fill_words at 9, which writes 9..10 and drops 11..12.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<uint8_t> tail;  // bytes 8..11 afterwards
    } cases[] = {
        {"write_word -2", {0x27, B(-2), 8, 0, 0, 0, Y, 0, 1, 2, 3, 4}, {0xFE, 0xFF, 3, 4}},
        {"write_word at the last byte", {0x27, B(-2), 11, 0, 0, 0, Y, 0, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"write_byte", {0x26, 9, 8, 0, 0, 2, Y, 0, 1, 2, 3, 4}, {1, 2, 9, 4}},
        {"write_long", {kEsc, 0xA9, B(-1), 8, 0, 0, 0, Y, 1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"fill_bytes stops at the end", {kEsc, 0x6E, 10, 0, 0, 0, 9, 7, Y, 1, 2, 3}, {Y, 1, 7, 7}},
        {"fill_words from before the buffer", {kEsc, 0x6F, B(-4), 0xFF, 0xFF, 0, 4, 5, Y, 1, 2, 3}, {Y, 1, 2, 3}},
        {"fill_words over the tail", {kEsc, 0x6F, 9, 0, 0, 0, 2, B(-1), Y, 1, 2, 3}, {Y, 0xFF, 0xFF, 3}},
    };
    for (const auto& c : cases) {
        DataFixture f;
        f.Run(c.code);
        const std::vector<uint8_t> tail = {f.Byte(8), f.Byte(9), f.Byte(10), f.Byte(11)};
        EXPECT_EQ(tail, c.tail) << c.what;
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
    // fill_longs address 10, count 2^31 - 1 from g10 (mask bit 2), value 4: only the elements
    // inside the bytecode are visited.
    DataFixture f;
    f.G(10) = INT_MAX;
    // The code is 18 bytes long, so elements start at 10 and 14 and the next, at 18, is outside.
    // The count has to be limited before looping, or the fill would step through two billion
    // elements.
    f.Run({0xBF, 0x04, 0x70, 10, 0, 0, 0, 10, 4, Y, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(f.Byte(10), 4);
    EXPECT_EQ(f.Byte(14), 4);
    // The top byte of the second element, 0 because the value 4 is stored low byte first.
    EXPECT_EQ(f.Byte(17), 0);
}

TEST(ScriptDataCommands, LoadAddress)
{
    DataFixture f;
    std::vector<uint8_t> code(101, 0);
    code[94] = 0x2A;
    code[95] = 0;
    code[96] = 16;
    code[100] = Y;
    f.Run(code, 94);
    // 115 is 99 + 16, so the offset counts from byte 99, at the end of the command's operands, and
    // not from the start of the code.
    EXPECT_EQ(f.G(0), 115);
}

TEST(ScriptDataCommands, MapCopy)
{
    // The data starts at byte 19 with 80 01 04 05 06 07. A skipped cell still uses up its element:
    // with x = -1 the word 0x0180 is passed over, and cells 0 and 1 get 0x0504 and 0x0706.
    // Attributes keep only the low byte, so 0x0180 becomes -128. An element of 4 bits is 4 / 8 = 0
    // bytes and copies nothing.
    const struct {
        const char* what;
        int32_t x, y, w, h, bits, layer;
        std::vector<uint16_t> base;       // cells 0..3 afterwards
        std::vector<int8_t> attributes;   // cells 0..3 afterwards
    } cases[] = {
        {"16 bits into the base layer", 0, 0, 1, 1, 16, 1, {0x0180, 0, 0, 0}, {0, 0, 0, 0}},
        {"16 bits into the attributes", 0, 0, 1, 1, 16, 0, {0, 0, 0, 0}, {-128, 0, 0, 0}},
        {"a cell before the map is skipped", -1, 0, 3, 1, 16, 1, {0x0504, 0x0706, 0, 0}, {0, 0, 0, 0}},
        {"64-bit elements read 4 bytes", 1, 0, 1, 1, 64, 1, {0, 0x0180, 0, 0}, {0, 0, 0, 0}},
        {"element size 0 reads nothing", 0, 0, 2, 1, 4, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"another layer", 0, 0, 1, 1, 16, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        DataFixture f;
        f.MakeLevel();
        // map_copy x y w h, address 19, offset 0, bits, layer; the data follows the yield.
        f.Run({kEsc, 0xD4, B(c.x), B(c.y), B(c.w), B(c.h), 19, 0, 0, 0, B(c.bits), B(c.layer), Y,
               0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x04, 0x05, 0x06, 0x07});
        const auto& level = f.Level();
        EXPECT_EQ(std::vector<uint16_t>(level.base.wordCells.begin(), level.base.wordCells.begin() + 4), c.base)
            << c.what;
        EXPECT_EQ(std::vector<int8_t>(level.attributes.begin(), level.attributes.begin() + 4), c.attributes)
            << c.what;
    }
    // The last cell of the map from the last row; a rectangle of 2^31 - 1 squared from variables
    // visits only the map's cells and reads only inside the bytecode.
    DataFixture f;
    f.MakeLevel();
    f.G(10) = INT_MAX;
    // Mask 0x0C has bits 2 and 3 set, so width and height both come from g10 while x and y stay
    // literal.
    f.Run({0xBF, 0x0C, 0xD4, 0, 0, 10, 10, 0, 0, 0, 0, 8, 1, Y});
    EXPECT_EQ(f.h.services.quitRequests, 0);
}

TEST(ScriptDataCommands, LevelQuestions)
{
    const struct {
        const char* what;
        uint8_t code;
        int32_t tile;
        int32_t a, b;
    } cases[] = {
        {"scroll_distance 300/128 px on 16 px tiles", 0x30, 16, 1, 1},
        {"scroll_distance without tiles", 0x30, 0, 0, 0},
        {"visible_rows without tiles", 0x2E, 0, 0, 0},
        {"visible_columns without tiles", 0x2F, 0, 0, 0},
        {"visible_rows", 0x2E, 16, 1, 4},
        {"visible_columns", 0x2F, 16, 1, 7},
    };
    for (const auto& c : cases) {
        DataFixture f;
        LevelState& level = f.Level();
        level.tileWidth = level.tileHeight = c.tile;
        // 300 units are about 2.3 pixels, less than a tile, yet the distance is 1: a started tile
        // counts. One axis is ahead of its target and the other behind, so the sign must not
        // matter.
        level.centreX = 1000 + 300;
        level.targetX = 1000;
        level.centreY = 1000 - 300;
        level.targetY = 1000;
        // Row and column ranges have a margin of one tile. The camera at 40 is in tile 2, so both
        // start at 1. The view ends at 56 in tile 3 for rows and at 104 in tile 6 for columns,
        // which gives 4 and 7.
        level.cameraX = level.cameraY = 40;
        level.viewWidth = 64;
        level.viewHeight = 16;
        f.Run({kEsc, c.code, 0, 1, Y});
        EXPECT_EQ(f.G(0), c.a) << c.what;
        EXPECT_EQ(f.G(1), c.b) << c.what;
    }
}

TEST(ScriptDataCommands, LineOfSight)
{
    const struct {
        const char* what;
        int32_t aColumn, aRow, bColumn, bRow;
        int32_t objectA;
        int8_t wallAttribute;  // at column 2, row 0
        // Expected accumulator: 1 when the line reaches a, 2 when it meets b first, -1 when it
        // reaches neither.
        int32_t f;
    } cases[] = {
        // The own object is at column 0, row 1 (eye row 0).
        {"a clear line to a", 3, 1, 0, 2, 1, 0, 1},
        {"a wall in the way", 3, 1, 0, 2, 1, 64, -1},
        {"';' blocks", 3, 1, 0, 2, 1, ';', -1},
        {"b in the way", 3, 1, 1, 1, 1, 0, 2},
        {"steep", 1, 3, 0, 2, 1, 0, -1},
        {"a missing object", 3, 1, 0, 2, 7, 0, -1},
        {"a beyond the map's columns", 6, 1, 0, 2, 1, 0, -1},
    };
    for (const auto& c : cases) {
        DataFixture f;
        f.MakeLevel();
        // Index 2 is column 2 of row 0, on the eye's row and between the viewer at column 0 and a
        // at column 3.
        f.Level().attributes[2] = c.wallAttribute;
        f.h.Object(0).column = 0;
        f.h.Object(0).row = 1;
        // Only slots 1 and 2 are filled, so the case that asks for object 7 finds none.
        CScriptObject& a = f.h.AddObject(1);
        a.column = c.aColumn;
        a.row = c.aRow;
        CScriptObject& b = f.h.AddObject(2);
        b.column = c.bColumn;
        b.row = c.bRow;
        f.Run({kEsc, 0x5D, B(c.objectA), 2, Y});
        EXPECT_EQ(f.h.Object(0).accumulator, c.f) << c.what;
    }
}

TEST(ScriptDataCommands, EngineValues)
{
    DataFixture f;
    f.Level().tileWidth = 16;
    f.Level().halfViewX = 50;
    // All commands run in one slice, so a wrong operand count in one of them disturbs those after
    // it and the marker at the end.
    f.Run({0x20, 1, 2, 3, kEsc, 0xA0, kEsc, 0x1E, B(-3), kEsc, 0x39, 2, kEsc, 0x3A, 10, kEsc, 0x72, 1, 5, 0, 0,
           kEsc, 0x67, kEsc, 0x6C, kEsc, 0x84, 9, kEsc, 0x85, 9, kEsc, 0xC1, 9, 0x00, 5, 7, Y});
    EXPECT_EQ(f.G(5), 7);  // every row read exactly its operands
    const uint8_t rgb[3] = {1, 2, 3};
    EXPECT_TRUE(std::equal(rgb, rgb + 3, f.h.scene().render.letterboxColor));
    EXPECT_TRUE(f.h.scene().render.letterboxPending);
    // The mode operand is a signed byte, so 0xFD arrives as -3 and not 253.
    EXPECT_EQ(f.Level().cameraMode, -3);
    // The limits are given as columns and moved inward by half the view: (32 + 50) * 128 = 10496
    // on the left and (160 - 50) * 128 = 14080 on the right.
    EXPECT_EQ(f.Level().minCentreX, (2 * 16 + 50) * 128);
    EXPECT_EQ(f.Level().maxCentreX, (10 * 16 - 50) * 128);
    EXPECT_EQ(f.Level().overlayOffsets[1], 5);
    EXPECT_EQ(f.h.Object(0).accumulator, 0);

    // The bypass flag is the operand's low byte; img_free_all empties the slot table.
    DataFixture g;
    g.h.scene().imageSlots.Reset(3);
    // 0x100 is non-zero as a whole but its low byte is 0, so the flag must read as off.
    g.G(10) = 0x100;
    g.Run({0xBF, 0x01, 0xE8, 10, kEsc, 0x8B, 2, kEsc, 0x87, Y});
    EXPECT_FALSE(g.h.scene().render.exclusionSuspended);
    // The selected slot number stays 2 even though the table it refers to is emptied by the next
    // command.
    EXPECT_EQ(g.h.script().imageSlot, 2);
    EXPECT_TRUE(g.h.scene().imageSlots.Count() == 0);
    // The counterpart with a literal 1, in a fresh scene so that the flag can only have been set
    // by this command.
    DataFixture k;
    k.Run({kEsc, 0xE8, 1, Y});
    EXPECT_TRUE(k.h.scene().render.exclusionSuspended);
}

}  // namespace
