// Sprite, animation and drawing commands of object 0: animation sequences over slices, operand
// consumption on every path, and the mended faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/draw_list.h"
#include "script/deco_sprite.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t Y = 0x11;  // yield
// The byte after this prefix picks the command, so {kEsc, 0x1B} and a bare 0x1B are different
// commands.
constexpr uint8_t kEsc = 0x3F;

// Runs the code from its start for one slice per entry and gives the sprite after each.
std::vector<int32_t> SpritesOverSlices(const std::vector<uint8_t>& code, int slices)
{
    // One harness serves all slices, because an animation's progress has to survive from one run
    // to the next.
    ScriptHarness h;
    LogCapture log;
    h.SetGlobals(52);
    h.Object(0).locals.Allocate(16);
    h.Load(code);
    std::vector<int32_t> out;
    for (int i = 0; i < slices; ++i) {
        // No object set is loaded: the sprite is still set, the quit request is forgotten.
        h.services.quitRequests = 0;
        h.services.commandBudget = 1000;
        // Each slice runs the same command again from its start, so a change of sprite comes from
        // state kept in the harness and not from the script moving on.
        h.Object(0).pc = 0;
        h.Object(0).Run(0);
        out.push_back(h.Object(0).sprite);
    }
    return out;
}

TEST(ScriptDrawCommands, AnimationSequences)
{
    // A braced uint8_t list rejects the constant -1 as narrowing; d(-1) gives 0xFF, which the
    // command reads back as a signed -1.
    const auto d = [](int v) { return static_cast<uint8_t>(v); };
    // In the 0x2B rows the operands run a, n, m, delay, b. With delay 3 each sprite stays for
    // three slices: slices 0 to 2 show 10, 3 to 5 show 11, 6 to 8 show 12, and slice 9 wraps to
    // 10. Delay -1 starts at the last sprite and steps down every slice. Ping-pong shows both end
    // sprites twice, so it repeats after six slices.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<int32_t> sprites;
    } cases[] = {
        // anim_sprites_yield a = 10, n = 3, m = 1, b = 1.
        {"delay 3", {0x2B, 10, 3, 1, 3, 1}, {10, 10, 10, 11, 11, 11, 12, 12, 12, 10}},
        {"delay -1 plays backwards", {0x2B, 10, 3, 1, d(-1), 1}, {12, 11, 10, 12, 11}},
        {"ping-pong", {kEsc, 0x65, 10, 3, 1, 1, 1, Y}, {10, 11, 12, 12, 11, 10, 10, 11, 12}},
        // anim_cycle base 20, count 4.
        {"anim_cycle 4", {kEsc, 0x17, 20, 4, Y}, {20, 21, 22, 23, 20, 21}},
    };
    // The length of the expected list sets the number of slices, so a longer list also runs the
    // script longer.
    for (const auto& c : cases)
        EXPECT_EQ(SpritesOverSlices(c.code, static_cast<int>(c.sprites.size())), c.sprites) << c.what;
}

// Each command is followed by set_byte g5, 7 and a yield: g5 = 7 shows that exactly the listed
// operands were read.
TEST(ScriptDrawCommands, OperandsReadOnEveryPath)
{
    // The rows hold only the command and its operands; the loop appends the set_byte and the
    // yield.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
    } cases[] = {
        {"gfx_util 11 reads nothing", {kEsc, 0x64, 11}},
        {"gfx_util 10 reads four", {kEsc, 0x64, 10, 1, 2, 3, 4}},
        {"gfx_util 12 reads one", {kEsc, 0x64, 12, 9}},
        {"gfx_util 13 reads nothing", {kEsc, 0x64, 13}},
        {"gfx_util 4 reads four", {kEsc, 0x64, 4, 0, 20, 0, 20}},
        {"set_channel_blend off RLE", {kEsc, 0x99, 1, 50, 50}},
                {"arc_shape sub 2 reads nothing", {kEsc, 0xBD, 2}},
        {"arc_shape sub 1 with zero width", {kEsc, 0xBD, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"grid_rect 0 wide", {0x21, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0}},
        {"0xD5 sub 0 reads a string", {kEsc, 0xD5, 0, 'a', 'b', 0}},
        {"0xD5 sub 9 reads nothing", {kEsc, 0xD5, 9}},
        {"0xFF sub 0 reads o8 and a string", {kEsc, 0xFF, 0, 4, 'x', 0}},
        {"0xFF sub -1 reads nothing", {kEsc, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        ScriptHarness h;
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        auto code = c.code;
        // If gfx_util 12 read nothing, its operand 9 would run as the next command; if it read two
        // bytes, it would swallow the 0x00 of set_byte. Either way the marker would not run as
        // written.
        code.insert(code.end(), {0x00, 5, 7, Y});
        h.Load(code);
        h.services.commandBudget = 100;
        h.Object(0).Run(0);
        EXPECT_EQ(h.script().globals.At(5), 7) << c.what;
        EXPECT_EQ(h.services.quitRequests, 0) << c.what;
        // These are the weights of an object with no blend set. They matter most for
        // set_channel_blend 1, 50, 50, which on an RLE device would write the second pair.
        const int16_t unchanged[6] = {100, 0, 100, 0, 100, 0};
        EXPECT_TRUE(std::equal(unchanged, unchanged + 6, h.Object(0).blendWeights)) << c.what;
    }
}

TEST(ScriptDrawCommands, ReservedSubsSetFOnlyWhereListed)
{
    const struct {
        std::vector<uint8_t> code;
        int32_t f;
        bool mode16;
    } cases[] = {
        {{kEsc, 0xD5, 5}, 100, false},
        {{kEsc, 0xD5, 7}, 0, false},
        {{kEsc, 0xD5, 4, 1}, 42, false},
        {{kEsc, 0xFF, 5}, 42, true},
        {{kEsc, 0xFF, 6}, 42, false},
    };
    for (const auto& c : cases) {
        ScriptHarness h;
        h.SetGlobals(52);
        auto code = c.code;
        code.push_back(Y);
        h.Load(code);
        // The preset tells "left alone" from "written": a row expecting 42 says the sub does not
        // touch F, while 100 and 0 are values the sub stores.
        h.Object(0).accumulator = 42;
        h.Object(0).Run(0);
        EXPECT_EQ(h.Object(0).accumulator, c.f);
        EXPECT_EQ(h.script().returnMode16, c.mode16);
    }
}

TEST(ScriptDrawCommands, KillOther)
{
    // A value of other from 0 up is an object index, and a negative one is the complement of a
    // deco slot: ~5 is -6 and means slot 5.
    const struct {
        const char* what;
        int32_t other;
        uint8_t protection;
        uint8_t ended;
        int quits;
    } cases[] = {
        {"unprotected object ends", 1, 0, 1, 0},
        {"protected object lives", 1, 1, 0, 0},
        {"itself: nothing", 0, 0, 0, 0},
        {"beyond the object table: ignored", 40, 0, 0, 0},
        {"deco outside the table", ~5, 0, 0, 1},
    };
    for (const auto& c : cases) {
        ScriptHarness h;
        LogCapture log;
        h.SetGlobals(52);
        CScriptObject& target = h.AddObject(1);
        target.killProtection = c.protection;
        h.Load({kEsc, 0x1B, Y});
        h.Object(0).other = c.other;
        h.Object(0).Run(0);
        // Object 1 is checked in every row, so the rows that name something else also show that it
        // is not ended by mistake.
        EXPECT_EQ(target.ended, c.ended) << c.what;
        EXPECT_EQ(h.services.quitRequests, c.quits) << c.what;
        if (c.quits) {
            EXPECT_TRUE(log.Saw("Invalid deco sprite")) << c.what;
        }
    }
}

TEST(ScriptDrawCommands, ExclusionRectOfZeroSizeClearsEvenOffView)
{
    ScriptHarness h;
    h.SetGlobals(52);
    // Starts as a real rectangle, so that IsNone below can only come from the command. It is
    // checked right after the slice, without replaying a draw list.
    h.scene().render.exclusion = DrawClip{1, 2, 3, 4};
    // The level is not drawable: the object is not visible.
    h.Load({kEsc, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, Y});
    h.Object(0).Run(0);
    EXPECT_TRUE(h.scene().render.exclusion.IsNone());
}

TEST(ScriptDrawCommands, NegativeSpriteLogsTheCommandCode)
{
    ScriptHarness h;
    LogCapture log;
    h.SetGlobals(52);
    // 0x19 is the 25 in the logged message, and the operand 0xFF is read as -1. The negative
    // sprite is reported but still stored.
    h.Load({0x19, 0xFF, Y});
    h.Object(0).Run(0);
    EXPECT_EQ(h.Object(0).sprite, -1);
    EXPECT_TRUE(log.Saw("Negative value at setSprite (value: -1) in Command: 25"));
    EXPECT_TRUE(log.Saw("at ObjectID: 0 (xTile: 0 ; yTile: 0"));
}

}  // namespace

namespace {

TEST(ScriptCameraCommands, ScrollSpeed)
{
    // A divisor of 0 is stored as well, but its quit request ends the slice before set_byte, so g5
    // keeps 0.
    const struct {
        uint8_t v;
        int32_t divisor;
        int quits;
        int32_t g5;  // 7: the slice went on past the command
    } cases[] = {
        {4, 4, 0, 7},
        {0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        ScriptHarness h;
        LogCapture log;
        h.SetGlobals(52);
        h.Load({0x3F, 0x31, c.v, 0x00, 5, 7, 0x11});
        h.Object(0).Run(0);
        EXPECT_EQ(h.scene().levelFlags.scrollDivisor, c.divisor);
        EXPECT_EQ(h.services.quitRequests, c.quits);
        EXPECT_EQ(h.script().globals.At(5), c.g5);
        EXPECT_EQ(log.Saw("scrollspeed must not be set to 0!"), c.quits == 1);
    }
}

}  // namespace
