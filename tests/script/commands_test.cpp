// The call, control-flow, arithmetic and object commands run by object 0 in one slice.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

// One object's run with its captured log. ended keeps what Run returned: 1 when the object ended,
// 0 when it merely gave up the slice.
struct Slice {
    ScriptHarness h;
    LogCapture log;
    uint8_t ended = 0;

    int32_t G(int n) { return h.script().globals.At(n); }
    CScriptObject& O() { return h.Object(0); }
};

// Runs code (padded with zero bytes to size) in one slice of object 0 after setup.
void RunSlice(Slice& s, std::vector<uint8_t> code, const std::function<void(Slice&)>& setup = {},
              size_t size = 0)
{
    // Only ever grows the code, so a size of 0 leaves it as written. The zero bytes give a case
    // room beyond its commands.
    if (code.size() < size)
        code.resize(size);
    s.h.SetGlobals(52);
    s.h.Object(0).locals.Allocate(16);
    s.h.Load(code);
    // Runs after the globals, the locals and the bytecode are in place, so a setup may write
    // variables and object fields that the first command reads.
    if (setup)
        setup(s);
    // Bounds the slice, so that a wrong jump that loops shows up in the watchdog check below
    // instead of hanging the test.
    s.h.services.commandBudget = 10000;
    s.ended = s.O().Run(0);
    EXPECT_FALSE(s.h.services.watchdogFired);
}

// An int constant may stand in the uint8_t lists because its value is known at compile time and
// fits. A negative operand does not fit and needs the cast.
constexpr int Y = 0x11;  // yield
constexpr int E = 0x32;  // end

TEST(ScriptCommands, ControlFlow)
{
    // Jump offsets count from the offset byte itself, switch offsets from the table's start. The
    // first switch_range entry serves values outside the range: 13 and 9 against 10..12 both take
    // offset 9, from the table at byte 6 to byte 15. In the save_pc case goto_saved returns to the
    // inc at byte 1 until g5 is 3; then jump_if_eq leaves from byte 8 by 2 to the yield at 10.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        // Expected accumulator, the value set_f loads and the conditional jumps compare with.
        int32_t f;
        int32_t g5;
        size_t size;
    } cases[] = {
        // jump 0 continues at its offset byte: 0x00 = set_byte g5, 7.
        {"jump 0", {0x04, 0x00, 5, 7, Y}, 0, 7, 0},
        {"jump 255", {0x04, 0xFF}, 0, 0, 300},
        // jump to set_f 5; jump_if_eq 5, -8 goes back to set_byte g5, 1.
        {"jump_if_eq taken backward", {0x04, 5, 0x00, 5, 1, Y, 0x08, 5, 0x01, 5, static_cast<uint8_t>(-8)}, 5, 1, 0},
        {"jump_if_eq 127", {0x08, 5, 0x01, 5, 127}, 5, 0, 200},
        {"jump_if_ne not taken", {0x08, 5, 0x02, 5, 9, 0x00, 5, 3, Y}, 5, 3, 0},
        {"jump16", {0x3F, 0x16, 0x04, 0x01, Y}, 0, 0, 400},
        // switch_range 10..12 by value 11: the third entry (offset 9 from the table's start).
        {"switch_range 11", {0x25, 11, 10, 0, 12, 0, 8, 0, 8, 0, 9, 0, 8, 0, E, 0x00, 5, 2, Y}, 0, 2, 0},
        {"switch_range 13", {0x25, 13, 10, 0, 12, 0, 9, 0, 8, 0, 8, 0, 8, 0, E, 0x00, 5, 1, Y}, 0, 1, 0},
        {"switch_range 9", {0x25, 9, 10, 0, 12, 0, 9, 0, 8, 0, 8, 0, 8, 0, E, 0x00, 5, 1, Y}, 0, 1, 0},
        {"switch_match count 0", {0x3F, 0x14, 3, 0, 0, 0x00, 5, 4, Y}, 0, 4, 0},
        {"switch_match second key", {0x3F, 0x14, 3, 2, 0, 1, 0, 0, 0, 3, 0, 9, 0, E, 0x00, 5, 6, Y}, 0, 6, 0},
        // A negative count matches nothing and continues 4 x count bytes back from the table:
        // jump to the switch at 9, whose count -3 takes pc from 14 back to set_byte g5, 6 at 2.
        {"switch_match count -3", {0x04, 8, 0x00, 5, 6, Y, Y, Y, Y, 0x3F, 0x14, 3, 0xFD, 0xFF, 0x00, 5, 1, Y}, 0, 6, 0},
        {"goto_if_ne", {0x08, 1, 0x3F, 0x13, 1, 0, 0, 0, 0x00, 5, 8, Y}, 1, 8, 0},
        {"save_pc, goto_saved", {0x16, 0x0B, 5, 0x0E, 5, 3, 0x01, 0, 2, 0x0D, Y}, 0, 3, 0},
    };
    for (const auto& c : cases) {
        Slice s;
        auto code = c.code;
        // The offset byte is at 1, so the jump lands on 1 + 255 = 256, where the target is
        // appended. The comma keeps both calls under the one condition.
        if (std::string(c.what) == "jump 255")
            code.resize(256), code.insert(code.end(), {0x00, 5, 9, Y});
        // Offset byte at 4, and 4 + 127 = 131, the farthest forward reach of a signed byte.
        if (std::string(c.what) == "jump_if_eq 127")
            code.resize(131), code.insert(code.end(), {0x00, 5, 5, Y});
        // The two-byte offset 0x0104 starts at byte 2, so the target is 2 + 260 = 262, or 0x106.
        if (std::string(c.what) == "jump16")
            code.resize(0x106), code.insert(code.end(), {0x00, 5, 3, Y});
        RunSlice(s, code);
        // Cases whose target was appended above expect the value which that code stores; the
        // others use the table's g5.
        const int32_t wantG5 = std::string(c.what) == "jump 255" ? 9
                              : std::string(c.what) == "jump_if_eq 127" ? 5
                              : std::string(c.what) == "jump16" ? 3
                                                                : c.g5;
        EXPECT_EQ(s.G(5), wantG5) << c.what << "\n" << s.log.All();
        EXPECT_EQ(s.O().accumulator, c.f) << c.what;
        EXPECT_EQ(s.h.services.quitRequests, 0) << c.what << "\n" << s.log.All();
    }
}

TEST(ScriptCommands, SwitchRangeMaskMakesTheEntryAVariable)
{
    Slice s;
    // Mode 2, mask 0x08: the selected entry (the fourth reader operand) is variable 6 = 8.
    RunSlice(s, {0x80 | 0x25, 0x08, 11, 10, 0, 12, 0, 2, 0, 4, 0, 6, 0, E, E, 0x00, 5, 7, Y},
             [](Slice& s) { s.h.script().globals.At(6) = 8; });
    EXPECT_EQ(s.G(5), 7) << s.log.All();
}

TEST(ScriptCommands, SwitchTablesPastTheEndEndTheObject)
{
    // In the first code the range 0..0x7F7F is valid but its table is cut off: value 100 needs the
    // entry at 6 + 101 * 2 = 208 of an 8-byte buffer. The second promises 32639 pairs and has
    // none. The third goes to 5 - 400 = -395.
    for (const std::vector<uint8_t>& code : {std::vector<uint8_t>{0x25, 100, 0, 0, 0x7F, 0x7F, 0, 0},
                                             std::vector<uint8_t>{0x3F, 0x14, 3, 0x7F, 0x7F},
                                             // count -100: back to before the bytecode's start
                                             std::vector<uint8_t>{0x3F, 0x14, 3, 0x9C, 0xFF}}) {
        Slice s;
        RunSlice(s, code);
        EXPECT_EQ(s.ended, 1);
        EXPECT_NE(s.log.All().find("IndexOutOfBounds in CBuffer. i="), std::string::npos) << s.log.All();
    }
}

TEST(ScriptCommands, Exit)
{
    // Package 0 is the one exit quits from. From another package, here 3, exit asks for a restart
    // and goes back to package 0.
    for (const int32_t start : {0, 3}) {
        Slice s;
        RunSlice(s, {0x3F, 0x18, E}, [start](Slice& s) { s.h.scene().run.runningPackageId = start; });
        // With package 3 the result is 0 although an end command follows, so exit must leave the
        // slice before reaching it.
        EXPECT_EQ(s.ended, start == 0 ? 1 : 0);
        EXPECT_EQ(s.h.scene().run.restartRequested, start != 0);
        EXPECT_EQ(s.h.scene().run.runningPackageId, 0);
        EXPECT_EQ(s.h.services.quitRequests > 0, start == 0);
    }
}

TEST(ScriptCommands, Arithmetic)
{
    // Several cases are undefined in C++ when done on plain int: INT_MIN / -1, INT_MAX + 1 and a
    // shift by 40. The commands must give the fixed results listed here, wrapping to INT_MIN or
    // shifting out to 0.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t g5;
        // Most arithmetic leaves the accumulator at 0, but inc copies its result there. btst gives
        // the bit's weight, not 1: bit 3 of 12 is 8. bset with 2 warns, yet still shifts it by bit
        // 1 and stores 4.
        int32_t f;
        const char* message;
    } cases[] = {
        {"div by 0 skips", {0x03, 5, 9, 0, 0x18, 5, 0, Y}, 9, 0, "Ignore Division by 0"},
        {"mod by 0 skips", {0x03, 5, 9, 0, 0x3F, 0x61, 5, 0, Y}, 9, 0, "Ignored: mod by 0"},
        {"INT_MIN / -1", {0x3F, 0x15, 5, 0, 0, 0, 0x80, 0x18, 5, 0xFF, Y}, INT_MIN, 0, nullptr},
        {"INT_MIN mod -1", {0x3F, 0x15, 5, 0, 0, 0, 0x80, 0x3F, 0x61, 5, 0xFF, Y}, 0, 0, nullptr},
        {"INT_MAX + 1", {0x3F, 0x15, 5, 0xFF, 0xFF, 0xFF, 0x7F, 0x0B, 5, Y}, INT_MIN, INT_MIN, nullptr},
        {"abs INT_MIN", {0x3F, 0x15, 5, 0, 0, 0, 0x80, 0x3F, 0x4C, 5, Y}, INT_MIN, 0, nullptr},
        {"shl by 40", {0x03, 5, 1, 0, 0x1E, 5, 40, Y}, 0, 0, nullptr},
        {"btst 12, 3", {0x03, 5, 12, 0, 0x3F, 0xA7, 5, 3, Y}, 12, 8, nullptr},
        {"bset b = 2", {0x3F, 0xA8, 5, 1, 2, Y}, 4, 4, "warning in bset: 3. parameter should be 0 or 1"},
        {"set_byte 0x80", {0x00, 5, 0x80, Y}, -128, 0, nullptr},
        {"isqrt 10000 in 5", {0xBF, 0x01, 0x33, 7, 5, Y}, 0, 176, nullptr},
        {"isqrt INT_MIN", {0xBF, 0x01, 0x33, 8, 5, Y}, 0, 0, nullptr},
        {"or_bool", {0x3F, 0x06, 5, 1, Y}, 1, 1, nullptr},
        {"version", {0x3F, 0xCA, Y}, 0, 6207, nullptr},
    };
    for (const auto& c : cases) {
        Slice s;
        RunSlice(s, c.code, [](Slice& s) {
            // The isqrt cases take their input from here. 0xBF is the prefix with the mask flag
            // 0x80, the mask byte 0x01 precedes the command code, and bit 0 makes the first
            // operand a variable number.
            s.h.script().globals.At(7) = 10000;
            s.h.script().globals.At(8) = INT_MIN;
        });
        EXPECT_EQ(s.G(5), c.g5) << c.what;
        EXPECT_EQ(s.O().accumulator, c.f) << c.what;
        // A null message means the log is not checked, not that it must be empty.
        if (c.message) {
            EXPECT_TRUE(s.log.Saw(kLogWarning, c.message)) << c.what << "\n" << s.log.All();
        }
        EXPECT_EQ(s.h.services.quitRequests, 0) << c.what << "\n" << s.log.All();
    }
}

TEST(ScriptCommands, ObjectFields)
{
    {
        SCOPED_TRACE("center_in_column 16 / 3");
        Slice s;
        // The middle of column 3 with 16-pixel cells is 3 * 16 + 8 = 56, and x128 holds the same
        // position in 1/128 pixel: 56 * 128 = 7168.
        RunSlice(s, {0x3F, 0x38, Y}, [](Slice& s) {
            s.O().cellWidth = 16;
            s.O().column = 3;
        });
        EXPECT_EQ(s.O().x, 56);
        EXPECT_EQ(s.O().x128, 7168);
        EXPECT_EQ(s.O().sprite, -1);
    }
    {
        SCOPED_TRACE("object_flags sub 2 beyond the table");
        Slice s;
        // The accumulator starts at 9, so the 0 below must come from the command and cannot be a
        // leftover.
        RunSlice(s, {0x08, 9, 0x3F, 0xD6, 2, 100, 1, Y});
        EXPECT_EQ(s.O().accumulator, 0);
    }
    {
        SCOPED_TRACE("object_flags sub 3: only whole elements inside the bytecode");
        Slice s;
        // fill address 16, index 0, count 3, width 4, value -1 in a 22-byte module: one element.
        RunSlice(s, {0x3F, 0xD6, 3, 16, 0, 0, 0, 3, 4, 0xFF, Y}, {}, 22);
        const auto& b = s.h.script().bytecode;
        // The element at 16..19 fits. The next would need bytes 20..23 of a buffer ending at 21,
        // so it is dropped whole and 20 and 21 keep their padding zeros.
        EXPECT_EQ(b.At(16), 0xFF);
        EXPECT_EQ(b.At(19), 0xFF);
        EXPECT_EQ(b.At(20), 0);
        EXPECT_EQ(b.At(21), 0);
        EXPECT_EQ(s.h.services.quitRequests, 0);
    }
    {
        SCOPED_TRACE("anim_frame with step 0");
        Slice s;
        // The accumulator is preset to 7 and both animation fields are non-zero, so a result of 0
        // is the command's own.
        RunSlice(s, {0x08, 7, 0x3F, 0x43, 0, 4, 0, 0, Y}, [](Slice& s) {
            s.O().animFramesUntilAdvance = 3;
            s.O().animFrameOffset = 5;
        });
        EXPECT_EQ(s.O().accumulator, 0);
    }
    {
        SCOPED_TRACE("setprio out of range wraps and logs");
        Slice s;
        // 40000 does not fit an operand byte, so it comes from g9 through mask bit 0.
        RunSlice(s, {0xBF, 0x01, 0x56, 9, Y}, [](Slice& s) { s.h.script().globals.At(9) = 40000; });
        // The priority sits in the upper 16 bits. Shifting as unsigned avoids signed overflow, and
        // the conversion wraps 2621440000 to -1673527296.
        EXPECT_EQ(s.O().priority, static_cast<int32_t>(40000u << 16));
        EXPECT_TRUE(s.log.Saw(kLogWarning, "setprio: invalid priority value (40000) specified by object 0"));
    }
}

TEST(ScriptCommands, KeyCallsOutsideTheTable)
{
    // The sign of the operand picks the condition and its magnitude the key. Both 128 and 100 lie
    // beyond the 35 entries allocated below.
    for (const int key : {-128, 100}) {
        Slice s;
        // call_if_pressed key, sub; yield; sub: set_byte g5, 1; return
        RunSlice(s, {0x3F, 0x36, static_cast<uint8_t>(key), 7, 0, 0, Y, 0x00, 5, 1, 0x0F, Y},
                 [](Slice& s) { s.h.scene().input.keyPressed.Allocate(35); });
        // Outside the table the key reads as not pressed: -k calls, +k does not.
        EXPECT_EQ(s.G(5), key < 0 ? 1 : 0) << key;
        EXPECT_EQ(s.h.services.quitRequests, 0) << s.log.All();
    }
}

TEST(ScriptCommands, CallObjectIntoItselfIsACall)
{
    Slice s;
    // call_object 0, sub; inc g5; yield; sub: inc g5; return
    RunSlice(s, {0x3F, 0x55, 0, 9, 0, 0, 0x0B, 5, Y, 0x0B, 5, 0x0F});
    EXPECT_EQ(s.G(5), 2);
    // The return address was popped again, so repeated calls cannot fill the stack.
    EXPECT_EQ(s.O().stackTop, 0);
    EXPECT_EQ(s.ended, 0);
}

TEST(ScriptCommands, CallIntoAnEmptySlotPushesNothing)
{
    Slice s;
    // Slot 2 is inside the resized list but no object was put there, so a range check alone would
    // not catch it.
    RunSlice(s, {0x3F, 0x55, 2, 0, 0, 0, Y}, [](Slice& s) { s.h.script().objects.resize(4); });
    EXPECT_TRUE(s.log.Saw(kLogError, "Invalid object access"));
    // The target has to be checked before the return address is pushed; otherwise a failed call
    // would leave an entry that no return removes.
    EXPECT_EQ(s.O().stackTop, 0);
}

TEST(ScriptCommands, ReturnWithAnEmptyStack)
{
    Slice s;
    // No call comes before the return, so there is nothing to pop. The command must report it and
    // not read below the stack.
    RunSlice(s, {0x0F, Y});
    EXPECT_TRUE(s.log.Saw(kLogError, "Callstack underun in object"));
}

}  // namespace
