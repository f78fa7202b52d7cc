// Key tests that jump (or call in the 16-bit return mode) and the stylus in grid units.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t kSetF = 0x08;

// A negative key goes out as its two's complement byte, -5 as 0xFB.
uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

// A key test at 0 whose target (address 9) sets F to 2; falling through sets F to 1.
std::vector<uint8_t> KeyTest(uint8_t code, int key)
{
    // The test takes bytes 0 to 4: code, key and a 3-byte target. F = 1 and its yield start at 5,
    // one spare yield stands at 8, and F = 2 starts at 9.
    return {code, B(key), 9, 0, 0, kSetF, 1, Y, Y, kSetF, 2, Y};
}

struct KeyFixture {
    KeyFixture()
    {
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        InputState& input = h.scene().input;
        // Keys 0 to 34 have a byte, so 40 and 99 lie beyond the tables.
        input.keyPressed.Allocate(35);
        input.keyReleased.Allocate(35);
        input.keyHeld.Allocate(35);
        input.pointerX.Allocate(5);
        input.pointerY.Allocate(5);
        h.scene().render.fullRect = {0, 0, 176, 208};
        O().cellWidth = O().cellHeight = 16;
    }
    // Restarts the given object at address 0 with a fresh budget. Key bytes and globals keep their
    // values from before, so a test sets them first and runs second.
    void Run(const std::vector<uint8_t>& code, int index = 0)
    {
        h.Load(code);
        h.Object(index).pc = 0;
        h.services.commandBudget = 100;
        h.Object(index).Run(index);
    }
    CScriptObject& O() { return h.Object(0); }
    InputState& In() { return h.scene().input; }
    int32_t G(int n) { return h.script().globals.At(n); }

    // Declared before the harness, so it captures from before the harness is built until after it
    // is gone.
    testsupport::LogCapture log;
    ScriptHarness h;
};

TEST(ScriptKeyCommands, PressedAndReleased)
{
    const struct {
        const char* what;
        uint8_t code;
        int key;
        bool pressed;   // the byte of |key| is set
        bool pointer;   // a pointer point inside the view
        int32_t f;
        bool cleared;
    } cases[] = {
        {"pressed jumps and consumes", 0x13, 5, true, false, 2, true},
        {"not pressed falls through", 0x13, 5, false, false, 1, false},
        {"released jumps and consumes", 0x2E, 5, true, false, 2, true},
        {"-5 jumps while 5 is not pressed", 0x13, -5, false, false, 2, false},
        {"-5 falls through while 5 is pressed and keeps it", 0x13, -5, true, false, 1, false},
        {"stylus outside the view does not jump", 0x13, 32, true, false, 1, false},
        {"stylus inside the view jumps", 0x13, 32, true, true, 2, true},
        {"key 40 is beyond the table: reads 0", 0x13, 40, false, false, 1, false},
        {"-128 names no key: reads 0 and jumps", 0x13, -128, false, false, 2, false},
    };
    for (const auto& c : cases) {
        KeyFixture f;
        CBuffer<u8>& table = c.code == 0x2E ? f.In().keyReleased : f.In().keyPressed;
        // A negative key asks for the opposite state of the same byte, so -5 reads byte 5.
        const int k = c.key < 0 ? -c.key : c.key;
        if (c.pressed && k < 35)
            table.At(k) = 1;
        if (c.key == 32) {
            f.In().pointerCount = 1;
            f.In().pointerX.At(0) = c.pointer ? 10 : 300;
            f.In().pointerY.At(0) = 10;
        }
        f.Run(KeyTest(c.code, c.key));
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        // The target is stored even when the test falls through.
        EXPECT_EQ(f.O().jumpTarget, 9u) << c.what;
        if (k < 35) {
            // The byte is cleared when the test jumps on a set key; a stylus outside the view or a
            // failed negative test leaves it set.
            EXPECT_EQ(table.At(k), c.pressed && !c.cleared ? 1 : 0) << c.what;
        }
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

TEST(ScriptKeyCommands, TwoObjectsOnOneKey)
{
    KeyFixture f;
    f.h.AddObject(1, 16);
    f.In().keyPressed.At(7) = 1;
    // The first object's jump consumes the press, so the second, run on the same input, falls
    // through.
    f.Run(KeyTest(0x13, 7), 0);
    f.Run(KeyTest(0x13, 7), 1);
    EXPECT_EQ(f.h.Object(0).accumulator, 2);
    EXPECT_EQ(f.h.Object(1).accumulator, 1);
}

TEST(ScriptKeyCommands, Held)
{
    const struct {
        const char* what;
        int key;
        int held;
        bool pointer;
        int32_t f;
    } cases[] = {
        {"held jumps", 4, 1, false, 2},
        {"not held", 4, 0, false, 1},
        {"-4 jumps while not held", -4, 0, false, 2},
        {"-4 while held", -4, 1, false, 1},
        {"stylus held outside the view", 32, 1, false, 1},
        {"stylus held inside the view", 32, 1, true, 2},
        {"a byte other than 1 is not held", 4, 2, false, 1},
        {"beyond the table", 99, 0, false, 1},
    };
    for (const auto& c : cases) {
        KeyFixture f;
        const int k = c.key < 0 ? -c.key : c.key;
        if (k < 35)
            f.In().keyHeld.At(k) = static_cast<u8>(c.held);
        f.In().pointerCount = 1;
        // The right and bottom edges count as inside: x = 176 jumps, 177 does not, with y at 208,
        // the bottom edge, in both.
        f.In().pointerX.At(0) = c.pointer ? 176 : 177;
        f.In().pointerY.At(0) = 208;
        f.Run(KeyTest(0x2F, c.key));
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        if (k < 35) {
            // Unlike the pressed and released tests, this one leaves the byte as it was, whether
            // it jumps or not.
            EXPECT_EQ(f.In().keyHeld.At(k), c.held) << c.what;
        }
    }
}

TEST(ScriptKeyCommands, TheSixteenBitModeCalls)
{
    KeyFixture f;
    f.h.script().returnMode16 = true;
    f.In().keyPressed.At(3) = 1;
    f.Run(KeyTest(0x13, 3));
    EXPECT_EQ(f.O().accumulator, 2);
    EXPECT_EQ(f.O().returnSlot, 5);  // the command after the test
    EXPECT_EQ(f.In().keyPressed.At(3), 0);
    // Return (0x0F) goes back behind the test.
    KeyFixture g;
    g.h.script().returnMode16 = true;
    g.In().keyHeld.At(3) = 1;
    // The call goes to the return at 9, which leads back to 5, where F becomes 1.
    g.Run({0x2F, 3, 9, 0, 0, kSetF, 1, Y, Y, 0x0F});
    EXPECT_EQ(g.O().accumulator, 1);
}

TEST(ScriptKeyCommands, StylusToGrid)
{
    // A 16-pixel cell is 64 units, so a pixel is 4. Pointer 8 gives 32; with the camera at 100 it
    // is (8 + 100) * 4 = 432. The screen grid takes off its origin instead: 32 - 40 = -8 and 32 -
    // 24 = 8.
    const struct {
        const char* what;
        int gridMode;
        int32_t inLevel;
        int32_t vx, vy;
    } cases[] = {
        {"a level object adds the camera", 0, 0, 432, 32},
        {"the pointer in level pixels", 0, -1, 32, 32},
        {"a screen grid adds no camera", 4, 0, 32 - 4 * 10, 32 - 4 * 6},
    };
    for (const auto& c : cases) {
        KeyFixture f;
        f.h.scene().map.cameraX = 100;
        f.In().pointerInLevel = c.inLevel;
        f.O().gridMode = c.gridMode;
        if (c.gridMode != 0) {
            f.O().gridOriginX = 10;
            f.O().gridOriginY = 6;
        }
        f.In().pointerCount = 1;
        f.In().pointerX.At(0) = 8;
        f.In().pointerY.At(0) = 8;
        f.Run({kEsc, 0x2D, 1, 2, Y});
        EXPECT_EQ(f.G(1), c.vx) << c.what;
        EXPECT_EQ(f.G(2), c.vy) << c.what;
    }

    // The pen-down point, less the drawing bounds' corner.
    KeyFixture p;
    // (20 - 4) * 4 and (24 - 8) * 4 both give 64, so each axis uses its own corner value.
    p.h.scene().render.fullRect = {4, 8, 168, 200};
    p.In().pressX = 20;
    p.In().pressY = 24;
    p.Run({kEsc, 0x29, 1, 2, Y});
    EXPECT_EQ(p.G(1), 64);
    EXPECT_EQ(p.G(2), 64);

    // Without a pointer point the variables stay.
    KeyFixture n;
    // Marks that a write of any grid point here would replace; F = 3 shows the operands were still
    // read, since set_f runs next.
    n.h.script().globals.At(1) = -5;
    n.h.script().globals.At(2) = -6;
    n.Run({kEsc, 0x2D, 1, 2, kSetF, 3, Y});
    EXPECT_EQ(n.G(1), -5);
    EXPECT_EQ(n.G(2), -6);
    EXPECT_EQ(n.O().accumulator, 3);
}

}  // namespace
