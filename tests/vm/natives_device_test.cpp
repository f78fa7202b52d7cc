// Output, assertion, input and device natives.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/random.h"
#include "tests/support/log_capture.h"
#include "tests/vm/draw_rig.h"
#include "tests/vm/native_rig.h"
#include "vm/machine_engine.h"
#include "vm/natives/native_support.h"

namespace {

using vmtest::NativeRig;

struct DeviceNatives : ::testing::Test {
    // A failed ASSERT here keeps the test body from running on a machine without its package.
    void SetUp() override { ASSERT_TRUE(rig.loaded); }
    NativeRig rig;
};

TEST_F(DeviceNatives, ConstantsAndInertOnes)
{
    // Each row tells how many arguments a native takes off the stack and what it leaves there. For
    // 44 the stack goes from {77, 5, 5} to {77, 0}; for 45 it goes from 77 and five 5s to {77}.
    const struct {
        int32_t id;
        int32_t pops;
        int32_t answer;  // INT32_MIN: none
    } cases[] = {
        {13, 0, -1}, {14, 0, -1}, {27, 0, 0}, {35, 0, 0}, {43, 0, 6207}, {44, 2, 0},
        {32, 1, INT32_MIN}, {45, 5, INT32_MIN}, {46, 1, INT32_MIN},
    };
    for (const auto& c : cases) {
        // A native that pops one value too many would take the 77, and one that pops too few would
        // leave a 5 above it.
        std::vector<int32_t> args = {77};  // stays below the arguments
        args.resize(static_cast<size_t>(c.pops) + 1, 5);
        const std::vector<int32_t> out = rig.Call(c.id, args);
        std::vector<int32_t> expected = {77};
        if (c.answer != INT32_MIN)
            expected.push_back(c.answer);
        EXPECT_EQ(out, expected) << c.id;
    }
}

TEST_F(DeviceNatives, PrintlnLines)
{
    testsupport::LogCapture log;
    rig.Call(native_id::printlnInt, {-42});
    rig.Call(native_id::printlnString, {rig.NewString("a b")});
    EXPECT_TRUE(log.Saw(1, "println: -42"));
    EXPECT_TRUE(log.Saw(0, "println: a b"));
}

TEST_F(DeviceNatives, IsKeyHeldReadsTheHeldTableInsideItsSlots)
{
    auto& held = rig.scene.input.keyHeld;
    // The table has 35 slots, so 34 is the last and 35 the first one outside. Slots outside answer
    // 0 instead of reading past the table.
    ASSERT_TRUE(held.Allocate(35));
    held[0] = 1;
    // The byte is read as signed, so 0xFF is answered as -1 and not 255. A caller should test for
    // nonzero, not for 1.
    held[34] = 0xFF;
    const struct {
        int32_t slot;
        int32_t answer;
    } cases[] = {{0, 1}, {1, 0}, {34, -1}, {35, 0}, {-1, 0}, {INT32_MIN, 0}, {1000000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.Result(native_id::isKeyHeld, {c.slot}), c.answer) << c.slot;
}

TEST_F(DeviceNatives, KeyMappingKeepsTheTableWhenTheLayoutIsMissing)
{
    testsupport::LogCapture log;
    rig.Call(native_id::set_key_mapping, {0x102});
    EXPECT_FALSE(log.Saw("set_key_mapping: invalid mapping table selected"));
    rig.Call(native_id::set_key_mapping, {7});
    EXPECT_TRUE(log.Saw("set_key_mapping: invalid mapping table selected"));
    EXPECT_EQ(rig.host.layouts, (std::vector<uint8_t>{2, 7}));
}

TEST_F(DeviceNatives, StringAnswers)
{
    const int32_t s = rig.NewString("old");
    rig.Call(native_id::getDeviceId, {s});
    EXPECT_EQ(rig.Text(s), "deadbeef01deadbeef01deadbeef01deadbeef01");
    // An id from the host is passed on as it is, with its capitals.
    rig.host.deviceId = "0123456789ABCDEF0123456789ABCDEF01234567";
    rig.Call(native_id::getDeviceId, {s});
    EXPECT_EQ(rig.Text(s), rig.host.deviceId);
    rig.Call(native_id::getPlatformVersion, {s});
    EXPECT_EQ(rig.Text(s), "getPlatformVersion not supported");
    rig.Call(native_id::getPlatformName, {s});
    EXPECT_EQ(rig.Text(s), "Model Windows Mobile");
}

TEST_F(DeviceNatives, LanguageCodes)
{
    // Names are matched exactly, including case, so "german" is unknown. An unknown or empty name
    // gets en_US.
    const struct {
        const char* name;
        const char* code;
    } cases[] = {
        {"German", "de_DE"}, {"French", "fr_FR"}, {"Czech", "cz_CZ"}, {"Italian", "it_IT"},
        {"Portuguese", "pt_PT"}, {"Spanish", "sp_SP"}, {"Polish", "pl_PL"}, {"Dutch", "en_US"},
        {"", "en_US"}, {"german", "en_US"},
    };
    const int32_t s = rig.NewString("");
    for (const auto& c : cases) {
        rig.host.language = c.name;
        rig.Call(native_id::getLanguage, {s});
        EXPECT_EQ(rig.Text(s), c.code) << c.name;
    }
}

TEST_F(DeviceNatives, DialogLabelsForApplyAndCancelOnly)
{
    const int32_t s = rig.NewString("Go");
    // The values 2 and -1 are dropped before they reach the host, which records just the two
    // labels.
    for (int32_t which : {0, 1, 2, -1})
        rig.Call(native_id::setDialogLabel, {which, s});
    EXPECT_EQ(rig.host.labels, (std::vector<std::string>{"0:Go", "1:Go"}));
}

TEST_F(DeviceNatives, FieldsOfObjects)
{
    const int32_t o = rig.NewThing();
    // Field 14 is set too, as the neighbour that must keep its 9 when the fields below it are
    // cleared.
    for (int k : {11, 12, 13, 14})
        rig.vm.SetWellKnownField(o, k, 9);
    rig.Call(native_id::clearFields11To13, {o});
    EXPECT_EQ(rig.vm.GetWellKnownField(o, 11), 0);
    EXPECT_EQ(rig.vm.GetWellKnownField(o, 13), 0);
    EXPECT_EQ(rig.vm.GetWellKnownField(o, 14), 9);

    const int32_t origin = rig.NewThing(), target = rig.NewThing(), sprite = rig.NewThing();
    // The target's position is the origin's fields 47 and 48 plus the sprite's fields 5 and 6:
    // INT32_MAX + 1 wraps to INT32_MIN, and 10 - 5 is 5. The size, 30 by 40, is copied from fields
    // 3 and 4.
    rig.vm.SetWellKnownField(origin, 47, INT32_MAX);
    rig.vm.SetWellKnownField(origin, 48, 10);
    const int32_t box[] = {30, 40, 1, -5};  // fields 3 to 6
    for (int k = 0; k < 4; ++k)
        rig.vm.SetWellKnownField(sprite, 3 + k, box[k]);
    rig.Call(native_id::setTouchArea, {origin, target, sprite});
    EXPECT_EQ(rig.vm.GetWellKnownField(target, 71), INT32_MIN);  // wraps
    EXPECT_EQ(rig.vm.GetWellKnownField(target, 72), 5);
    EXPECT_EQ(rig.vm.GetWellKnownField(target, 73), 30);
    EXPECT_EQ(rig.vm.GetWellKnownField(target, 74), 40);

    rig.Call(native_id::setDragKeyMode, {2});
    EXPECT_EQ(rig.scene.input.dragMode, 2);
}

// Where a drag direction goes: the key array of global field 75 names its code when it holds the
// direction's place; without one (or too short) the canvas presses the direction slots itself;
// a press outside the touch area of global field 76 presses nothing.
TEST_F(DeviceNatives, DragKeysFollowTheTouchAreaAndItsKeyArray)
{
    MachineEngine engine(rig.vm);
    const int32_t keys = rig.vm.NewArray(8, 4);
    // Place i holds 40 + i, so the expected key shows which place was read: 43 for index 3 and 47
    // for index 7.
    for (int32_t i = 0; i < 8; ++i)
        rig.vm.SetIntArrayElement(keys, i, 40 + i);
    // Four places, 0 to 3, so index 6 lies past the end and must not be read.
    const int32_t shortKeys = rig.vm.NewArray(4, 4);
    const int32_t area = rig.NewThing();
    const struct {
        const char* what;
        int32_t keyArray;
        int32_t index;
        bool inArea;  // with a 20 x 20 area at (10, 10): pressed at (15, 15), else at (5, 5)
        bool outside, mapped;
        int32_t key;
    } cases[] = {
        {"no key array", 0, 3, true, false, false, 0},
        {"the left place of the array", keys, 3, true, false, true, 43},
        {"the down-right place", keys, 7, true, false, true, 47},
        {"a place past a short array", shortKeys, 6, true, false, false, 0},
        {"no direction", keys, -1, true, false, false, 0},
        {"pressed outside the area", keys, 3, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both global fields and the whole area are set again for each row, so no row depends on
        // the one before it.
        rig.vm.SetEngineField(75, c.keyArray);
        rig.vm.SetEngineField(76, area);
        rig.vm.SetWellKnownField(area, 71, 10);
        rig.vm.SetWellKnownField(area, 72, 10);
        rig.vm.SetWellKnownField(area, 73, 20);
        rig.vm.SetWellKnownField(area, 74, 20);
        // The area spans 10 to 30 on both axes: 15 is inside, 5 is above and to the left.
        const int32_t at = c.inArea ? 15 : 5;
        const DragKeyRoute route = engine.RouteDragKey(c.index, at, at);
        EXPECT_EQ(route.outsideTouchArea, c.outside);
        EXPECT_EQ(route.mapped, c.mapped);
        // The key is compared only when the route is mapped; without a mapping the test expects
        // nothing of it.
        if (c.mapped) {
            EXPECT_EQ(route.key, c.key);
        }
    }
    // An area of no size takes every press.
    rig.vm.SetEngineField(75, keys);
    // One zero side is enough, since field 74 still holds 20. The press at (500, 500) is far
    // outside the area as it was.
    rig.vm.SetWellKnownField(area, 73, 0);
    EXPECT_FALSE(engine.RouteDragKey(3, 500, 500).outsideTouchArea);
}

TEST_F(DeviceNatives, RandomNumbersComeFromTheEngineGenerator)
{
    // A copy taken before the first call has the same state, so it yields the same numbers.
    // Anything that draws from the engine's generator in between would break the match.
    MersenneTwister copy = *rig.services.GetRandom();
    EXPECT_EQ(rig.Result(native_id::nextRandom, {}), static_cast<int32_t>(copy.Next()));
    EXPECT_EQ(rig.Result(native_id::nextRandom, {}), static_cast<int32_t>(copy.Next()));
    // As natives.md says: 0 to 65535, never negative, the whole 16 bits used.
    int32_t highest = 0;
    // About 535 of the 65,536 values lie above 65000, so 4,000 even draws hit that range some 33
    // times and a miss is practically impossible. Numbers of 15 bits would stop at 32767 and fail.
    for (int i = 0; i < 4000; ++i) {
        const int32_t r = rig.Result(native_id::nextRandom, {});
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 65535);
        highest = std::max(highest, r);
    }
    EXPECT_GT(highest, 65000);
}

// A string object whose line is not in use: logged, nothing written, no fault.
TEST_F(DeviceNatives, StringWithoutALineFollowsTheHandleRule)
{
    testsupport::LogCapture log;
    const int32_t s = rig.NewThing();
    rig.vm.SetWellKnownField(s, 14, 5000);
    rig.Call(native_id::getPlatformVersion, {s});
    EXPECT_TRUE(log.Saw("invalid handle 5000 in native 12"));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(DeviceNatives, AssertionDrawsItsScreenAndEndsTheProgram)
{
    rig.scene.render.frameWidth = 176;
    rig.scene.render.frameHeight = 208;
    const int32_t first = rig.NewString("keep");  // line 1: the message's headline moves to 2
    (void)first;
    const int32_t message = rig.NewThing();
    rig.vm.SetWellKnownField(message, 14, 1);
    rig.vm.SetTextLine(1, "x was 3");
    bool stop = false;
    rig.Call(native_id::assertionFailed, {message}, &stop);
    EXPECT_TRUE(stop);
    // The fault joins the headline and the message with a space, while on the screen they are two
    // separate texts.
    EXPECT_EQ(rig.TakeFault(), "Assertion: x was 3");
    EXPECT_EQ(rig.scene.run.renderAfterQuit, 1);
    EXPECT_EQ(rig.vm.GetTextLine(2), "Assertion:");
}

// The assertion screen covers the whole screen and centres its headline on it, whatever part of
// the screen the module's view takes (none at all, or a smaller area).
TEST_F(DeviceNatives, AssertionScreenIsTheWholeScreen)
{
    // No view, a smaller one and one equal to the frame must all give the same picture, because
    // the 176 x 208 frame is what counts.
    const struct {
        int32_t viewWidth, viewHeight;
    } views[] = {{0, 0}, {100, 60}, {176, 208}};
    for (const auto& v : views) {
        SCOPED_TRACE(std::to_string(v.viewWidth) + "x" + std::to_string(v.viewHeight));
        rig.scene.render.frameWidth = 176;
        rig.scene.render.frameHeight = 208;
        rig.scene.render.viewWidth = v.viewWidth;
        rig.scene.render.viewHeight = v.viewHeight;
        const int32_t message = rig.NewString("lives<0");
        bool stop = false;
        rig.Call(native_id::assertionFailed, {message}, &stop);
        EXPECT_TRUE(stop);
        // The fault is expected here and is taken so that it does not stay behind for the next
        // pass.
        rig.TakeFault();
        const std::vector<vmtest::Command> commands = vmtest::ReadCommands(rig.scene.drawList);
        // ASSERT, because the four commands are indexed below: clip, fill, headline, message.
        ASSERT_EQ(commands.size(), 4u);
        // world flag, x, y, width, height
        EXPECT_EQ(commands[0].op, drawop::kClip);
        EXPECT_EQ(commands[0].fields, (std::vector<int32_t>{0, 0, 0, 176, 208}));
        EXPECT_EQ(commands[1].op, drawop::kFillRect);
        // A fill command has more fields than the flag and the rectangle, so just the first five
        // are compared.
        EXPECT_EQ(std::vector<int32_t>(commands[1].fields.begin(), commands[1].fields.begin() + 5),
                  (std::vector<int32_t>{0, 0, 0, 176, 208}));
        // The headline, centred on the screen, then the message.
        EXPECT_EQ(commands[2].op, drawop::kText);
        // Half of 176 is 88. Centring on the 100-wide view would give 50 instead. The message has
        // the same x and stands 15 lower.
        EXPECT_EQ(commands[2].fields[1], 88);
        EXPECT_EQ(commands[2].fields[2], 10);
        EXPECT_EQ(commands[3].op, drawop::kText);
        EXPECT_EQ(commands[3].fields[1], 88);
        EXPECT_EQ(commands[3].fields[2], 25);
    }
}

}  // namespace
