// The drawing natives, each read back from the draw list it recorded into.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/text/font.h"
#include "tests/support/log_capture.h"
#include "tests/vm/draw_rig.h"
#include "vm/native_table.h"

namespace {

using vmtest::Command;
using vmtest::DrawRig;

// Header fields of a positioned command.
std::vector<int32_t> At(int32_t world, int32_t x, int32_t y, std::vector<int32_t> rest)
{
    std::vector<int32_t> f = {world, x, y};
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// One table entry: run makes the native calls, and expected is the complete list they must leave.
// An extra command fails the case just as a missing one does, and an empty list means that nothing
// may be recorded.
struct RecordCase {
    const char* name;
    std::function<void(DrawRig&)> run;
    std::vector<Command> expected;
};

// Each case gets its own rig, so the world flag, colour and colour transform start from their
// defaults and the order of the cases does not matter. Cases that never set a colour rely on this
// when they expect 0, 0, 0.
void RunCases(const std::vector<RecordCase>& cases)
{
    for (const RecordCase& c : cases) {
        DrawRig rig;
        c.run(rig);
        EXPECT_EQ(rig.Commands(), c.expected) << c.name;
        EXPECT_EQ(rig.thread->sp, 0) << c.name << ": the native pops exactly its arguments";
        EXPECT_EQ(rig.TakeFault(), "") << c.name;
    }
}

// A layered sprite object of the shape sheet.
int32_t Layers(DrawRig& rig, int32_t first, int32_t count, int32_t mask)
{
    // The three fields are written directly, without native 155, so the bounds in fields 3 to 6
    // stay unset. Drawing by 111 and 145 works without them.
    const int32_t o = rig.NewThing();
    rig.SetField(o, 0, first);
    rig.SetField(o, 1, count);
    rig.SetField(o, 2, mask);
    return o;
}

// The commands for n sprites with consecutive numbers at one position, as a layered object records
// them: first 100 and n 31 give 100 to 130. Numbers are cut to 16 bits, as the recorder does.
std::vector<Command> SpriteRun(int32_t world, int32_t x, int32_t y, int32_t first, int32_t n)
{
    std::vector<Command> out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back({drawop::kSprite, At(world, x, y, {(first + i) & 0xFFFF})});
    return out;
}

// drawSprite reads its arguments in place and records while the list has room, leaving the
// growth and a short stack to its rare paths: with the list full or not, either world flag, and
// stacks that hold all, some or none of the arguments, it records, pops and faults as the
// single pops and a plain RecordSprite do.
TEST(DrawNatives, DrawSpriteAgreesWithSinglePopsAndARecord)
{
    // The depth is given apart from the words, so that a case can claim fewer values than it
    // needs, a negative depth, or far more than were written.
    struct Case {
        std::vector<int32_t> words;
        int32_t sp;
    } cases[] = {
        {{5, 10, -20}, 3}, {{0xFFFF, kDrawCoordinateMax, kDrawCoordinateMin}, 3}, {{5, kDrawCoordinateMax + 1, 0}, 3},
        {{10, -20}, 2}, {{}, 0}, {{1, 2, 3}, -1}, {{1, 2, 3}, 300},
    };
    for (const Case& c : cases) {
        for (const bool full : {false, true}) {
            for (const int32_t world : {0, 1}) {
                // Two rigs are brought to the same state; one runs the native, and the other does
                // the same work by the plain route and serves as the reference.
                DrawRig fast;
                DrawRig plain;
                for (DrawRig* rig : {&fast, &plain}) {
                    rig->scene.draw.flag = world;
                    // Fills the list until it refuses another sprite without growing. The next
                    // sprite must then take the path that enlarges the list.
                    if (full)
                        while (rig->scene.drawList.RecordSpriteInRoom(0, 1, 2, 3)) {
                        }
                    for (size_t i = 0; i < c.words.size(); ++i)
                        rig->thread->stack[i] = c.words[i];
                    rig->thread->sp = c.sp;
                }
                EXPECT_FALSE(fast.thread->CallNative(native_id::drawSprite));
                int32_t args[3] = {};
                // The last argument lies on top of the stack, so the pops fill the array from its
                // end: for 5, 10, -20 the first pop gives args[2] = -20.
                for (int i = 3; i-- > 0;)
                    plain.thread->Pop(args[i]);
                plain.scene.drawList.RecordSprite(world, args[0], args[1], args[2]);
                const std::string at = "sp " + std::to_string(c.sp) + (full ? " full" : "") + " world " +
                                       std::to_string(world);
                EXPECT_EQ(fast.thread->sp, plain.thread->sp) << at;
                EXPECT_EQ(fast.services.faults, plain.services.faults) << at;
                // Equal capacities show that both routes grew the list at the same moment and by
                // the same amount, which the commands alone would not reveal.
                EXPECT_EQ(fast.scene.drawList.GetCapacity(), plain.scene.drawList.GetCapacity()) << at;
                EXPECT_EQ(vmtest::ReadCommands(fast.scene.drawList), vmtest::ReadCommands(plain.scene.drawList)) << at;
            }
        }
    }
}

// In the cases with 40 layers, the mask has 32 bits, and layers from 31 on follow its top bit.
// Mask -1 therefore draws all 40, while 0x7FFFFFFF has that bit clear and draws 31, sprites 100 to
// 130. A plain shift by 32 or more would be undefined in C++.
TEST(DrawNatives, SpritesAndDrawingState)
{
    RunCases({
        {"drawSprite", [](DrawRig& r) { r.Call(112, {5, 10, -20}); },
         {{drawop::kSprite, At(0, 10, -20, {5})}}},
        {"sprite numbers keep 16 bits", [](DrawRig& r) { r.Call(112, {0x12345, 0, 0}); },
         {{drawop::kSprite, At(0, 0, 0, {0x2345})}}},
        {"world flag 3 records 1",
         [](DrawRig& r) {
             // The lowest bit alone decides: 3 is recorded as 1, and 2 in the next case as 0.
             r.Call(136, {3});
             r.Call(112, {1, 2, 3});
         },
         {{drawop::kSprite, At(1, 2, 3, {1})}}},
        {"world flag 2 records 0",
         [](DrawRig& r) {
             r.Call(136, {2});
             r.Call(112, {1, 2, 3});
         },
         {{drawop::kSprite, At(0, 2, 3, {1})}}},
        // The recorders keep what their 20-bit fields hold and drop the rest.
        {"x at the top of the range and one past",
         [](DrawRig& r) {
             // Five calls leave two commands. A coordinate out of range drops the whole sprite; it
             // is neither clamped to the edge nor wrapped to the other side.
             r.Call(112, {1, kDrawCoordinateMax, 0});
             r.Call(112, {1, kDrawCoordinateMax + 1, 0});
             r.Call(112, {1, 0, kDrawCoordinateMin});
             r.Call(112, {1, 0, kDrawCoordinateMin - 1});
             r.Call(112, {1, INT_MIN, 0});
         },
         {{drawop::kSprite, At(0, kDrawCoordinateMax, 0, {1})},
          {drawop::kSprite, At(0, 0, kDrawCoordinateMin, {1})}}},
        {"object with no layers, and with mask 0",
         [](DrawRig& r) {
             // The first object has mask bits but no layers, the second has layers but no mask
             // bits; either alone is enough to draw nothing.
             r.Call(111, {Layers(r, 192, 0, -1), 0, 0});
             r.Call(111, {Layers(r, 192, 4, 0), 0, 0});
         },
         {}},
        {"object layers by mask",
         [](DrawRig& r) { r.Call(111, {Layers(r, 192, 4, 0b1010), 7, 8}); },
         {{drawop::kSprite, At(0, 7, 8, {193})}, {drawop::kSprite, At(0, 7, 8, {195})}}},
        {"40 layers with mask -1", [](DrawRig& r) { r.Call(111, {Layers(r, 100, 40, -1), 1, 1}); },
         SpriteRun(0, 1, 1, 100, 40)},
        {"40 layers with mask 0x7FFFFFFF",
         [](DrawRig& r) { r.Call(111, {Layers(r, 100, 40, 0x7FFFFFFF), 1, 1}); },
         SpriteRun(0, 1, 1, 100, 31)},
        {"drawSpriteTransformed",
         [](DrawRig& r) { r.Call(146, {9, 30, 40, 450, 150, -50, -2048, 2047}); },
         {{drawop::kSpriteTransformed, At(0, 30, 40, {9, 450, 150, -50, -2048, 2047})}}},
        {"angles reduce to 0..3599, anchors keep 12 bits",
         [](DrawRig& r) {
             // The angle is reduced to a positive remainder: -10 gives 3590, and INT_MIN, whose
             // remainder is -848, gives 3600 - 848 = 2752. Anchors wrap as signed 12-bit values,
             // so 2048 becomes -2048 and -2049 becomes 2047.
             r.Call(146, {9, 0, 0, -10, 100, 100, 2048, -2049});
             r.Call(146, {9, 0, 0, 3600, 100, 100, 0, 0});
             r.Call(146, {9, 0, 0, INT_MIN, 100, 100, 0, 0});
         },
         {{drawop::kSpriteTransformed, At(0, 0, 0, {9, 3590, 100, 100, -2048, 2047})},
          {drawop::kSpriteTransformed, At(0, 0, 0, {9, 0, 100, 100, 0, 0})},
          {drawop::kSpriteTransformed, At(0, 0, 0, {9, 2752, 100, 100, 0, 0})}}},
        {"scales 1000 and -1000 recorded, 1001 and -1001 not",
         [](DrawRig& r) {
             // Both ends of the scale range count as valid, and a negative scale is allowed. One
             // axis out of range is enough to drop the sprite: the second call breaks the limit in
             // x, the third in y.
             r.Call(146, {9, 0, 0, 0, 1000, -1000, 0, 0});
             r.Call(146, {9, 0, 0, 0, 1001, 100, 0, 0});
             r.Call(146, {9, 0, 0, 0, 100, -1001, 0, 0});
         },
         {{drawop::kSpriteTransformed, At(0, 0, 0, {9, 0, 1000, -1000, 0, 0})}}},
        {"transformed object in world coordinates",
         [](DrawRig& r) {
             // Mask 3 selects layers 0 and 1, and both are recorded with the same position, angle,
             // scales and anchors.
             r.Call(136, {1});
             r.Call(145, {Layers(r, 192, 2, 3), 5, 6, 900, 200, 200, 1, 2});
         },
         {{drawop::kSpriteTransformed, At(1, 5, 6, {192, 900, 200, 200, 1, 2})},
          {drawop::kSpriteTransformed, At(1, 5, 6, {193, 900, 200, 200, 1, 2})}}},
        {"setColor keeps the low 8 bits",
         [](DrawRig& r) {
             // 300 keeps 300 - 256 = 44, and -1 keeps 255. Setting the colour records nothing
             // itself; the values travel inside the rectangle's command.
             r.Call(102, {300, -1, 7});
             r.Call(106, {1, 2, 3, 4});
         },
         {{drawop::kFillRect, At(0, 1, 2, {3, 4, 44, 255, 7})}}},
        {"setColorTransform: 100 and 0 at first, then a repeat, are not recorded",
         [](DrawRig& r) {
             // A transform is recorded when it differs from the last one set. The new frame
             // empties the list but not this memory, so the final repeat of 50, 20 leaves the list
             // empty.
             r.Call(103, {100, 0});
             r.Call(103, {50, 20});
             r.Call(103, {50, 20});
             r.NewFrame();
             r.Call(103, {50, 20});
         },
         {}},
        {"setColorTransform back to 100 and 0",
         [](DrawRig& r) {
             // The comparison is with the last values and not with the defaults, so going back to
             // 100 and 0 has to be recorded; otherwise 50, 20 would stay in force.
             r.Call(103, {50, 20});
             r.Call(103, {100, 0});
         },
         {{drawop::kBlendAll, {50, 20}}, {drawop::kBlendAll, {100, 0}}}},
    });
}

// The bounds are the union of the selected layers. For all four, left is -2 and top -2, right is 3
// + 2 = 5 and bottom 4 + 2 = 6, giving 7 x 8. An empty sprite adds nothing, so with no other layer
// the starting values remain: left 16777215, right -16777215, and a width of -33554430.
TEST(DrawNatives, SetSpriteObjectStoresTheBoundsOfTheSelectedLayers)
{
    struct Case {
        const char* name;
        int32_t first, count, mask;
        int32_t width, height, left, top;
    } cases[] = {
        // Sprite 192: 4 x 3 at (-1, -1); 193: 2 x 6 at (3, -2); 194 empty; 195: 6 x 2 at (-2, 4).
        {"one layer", 192, 1, 1, 4, 3, -1, -1},
        {"all layers", 192, 4, -1, 7, 8, -2, -2},
        {"first and last", 192, 4, 0b1001, 6, 7, -2, -1},
        {"the empty layer alone", 194, 1, 1, -33554430, -33554430, 16777215, 16777215},
        {"nothing selected", 192, 4, 0, -33554430, -33554430, 16777215, 16777215},
    };
    for (const Case& c : cases) {
        DrawRig rig;
        const int32_t o = rig.NewThing();
        rig.Call(155, {o, c.first, c.count, c.mask});
        EXPECT_EQ(rig.Field(o, 0), c.first) << c.name;
        EXPECT_EQ(rig.Field(o, 1), c.count) << c.name;
        EXPECT_EQ(rig.Field(o, 2), c.mask) << c.name;
        EXPECT_EQ(rig.Field(o, 3), c.width) << c.name;
        EXPECT_EQ(rig.Field(o, 4), c.height) << c.name;
        EXPECT_EQ(rig.Field(o, 5), c.left) << c.name;
        EXPECT_EQ(rig.Field(o, 6), c.top) << c.name;
        // Native 155 stores fields and draws nothing; drawing takes a separate call to 111 or 145.
        EXPECT_TRUE(rig.Commands().empty()) << c.name;
        EXPECT_EQ(rig.thread->sp, 0) << c.name;
    }
}

// Some expected values need arithmetic. Sizes keep 11 bits, so 2048 becomes 0 and 2049 becomes 1.
// The fade turns percentages into 128ths: 50 gives 64 and 100 gives 128, while -1 gives -128 / 100
// = -1, where rounding down would give -2.
TEST(DrawNatives, ShapesClipAndBackgroundRegions)
{
    RunCases({
        {"the four-value shapes with the drawing colour",
         [](DrawRig& r) {
             // One colour serves the four shapes: it stays set until the next 102 and is copied
             // into each command, so a later change does not affect shapes already recorded.
             r.Call(102, {10, 20, 30});
             r.Call(105, {1, 2, 3, 4});
             r.Call(106, {5, 6, 7, 8});
             r.Call(142, {9, 10, 11, 12});
             r.Call(143, {13, 14, 15, 16});
         },
         {{drawop::kRect, At(0, 1, 2, {3, 4, 10, 20, 30})},
          {drawop::kFillRect, At(0, 5, 6, {7, 8, 10, 20, 30})},
          {drawop::kEllipse, At(0, 9, 10, {11, 12, 10, 20, 30})},
          {drawop::kFillEllipse, At(0, 13, 14, {15, 16, 10, 20, 30})}}},
        {"drawLine with negative dx", [](DrawRig& r) { r.Call(107, {50, 60, -5, 3}); },
         {{drawop::kLine, At(0, 50, 60, {-5, 3, 0, 0, 0})}}},
        {"sizes keep their low 11 bits", [](DrawRig& r) { r.Call(105, {0, 0, 2048, 2049}); },
         {{drawop::kRect, At(0, 0, 0, {0, 1, 0, 0, 0})}}},
        {"setClip, and width 0", [](DrawRig& r) {
             // A clip of width 0 is recorded as it stands. This differs from the exclusion
             // rectangle, where a size of 0 by 0 is not recorded.
             r.Call(104, {1, 2, 30, 40});
             r.Call(104, {1, 2, 0, 40});
         },
         {{drawop::kClip, At(0, 1, 2, {30, 40})}, {drawop::kClip, At(0, 1, 2, {0, 40})}}},
        {"setExclusionRect with w = 0 and h = 5 is recorded",
         [](DrawRig& r) { r.Call(108, {3, 4, 0, 5}); },
         {{drawop::kExclusion, At(0, 3, 4, {0, 5})}}},
        {"setExclusionRect with 0, 0 records nothing", [](DrawRig& r) { r.Call(108, {3, 4, 0, 0}); },
         {}},
        {"fillGradient", [](DrawRig& r) {
             // The first colour of the gradient is the drawing colour, and the second comes from
             // the arguments, cut to 8 bits like the first: 264 gives 8 and -1 gives 255.
             r.Call(102, {1, 2, 3});
             r.Call(137, {4, 5, 6, 7, 256 + 8, -1, 9});
         },
         {{drawop::kGradient, At(0, 4, 5, {6, 7, 1, 2, 3, 8, 255, 9})}}},
        {"fadeRect records b, then a, in 1/128", [](DrawRig& r) { r.Call(138, {0, 0, 10, 10, 50, 100}); },
         {{drawop::kFade, At(0, 0, 0, {10, 10, 0, 0, 0, 128, 64})}}},
        {"fadeRect truncates toward zero", [](DrawRig& r) { r.Call(138, {0, 0, 1, 1, -1, 1}); },
         {{drawop::kFade, At(0, 0, 0, {1, 1, 0, 0, 0, 1, -1})}}},
        {"background region: right 0 is out, right 1 in",
         [](DrawRig& r) {
             // The command holds the right and bottom edges instead of a width and height: -10 +
             // 11 = 1 and 0 + 5 = 5. With width 10 the right edge is 0, no column lies in the
             // frame, and nothing is recorded.
             r.Call(121, {-10, 0, 10, 5});
             r.Call(121, {-10, 0, 11, 5});
         },
         {{drawop::kBackgroundRegion, At(0, -10, 0, {1, 5})}}},
        {"background region beyond the frame's right and bottom",
         [](DrawRig& r) {
             // A region that starts at the frame's width or height lies just outside and is
             // dropped. One that starts on the last pixel is kept, and its edges are not cut to
             // the frame: kWidth - 1 + 5 = kWidth + 4.
             r.Call(121, {DrawRig::kWidth, 0, 5, 5});
             r.Call(121, {0, DrawRig::kHeight, 5, 5});
             r.Call(121, {DrawRig::kWidth - 1, DrawRig::kHeight - 1, 5, 5});
         },
         {{drawop::kBackgroundRegion, At(0, DrawRig::kWidth - 1, DrawRig::kHeight - 1,
                                          {DrawRig::kWidth + 4, DrawRig::kHeight + 4})}}},
        {"background region tested in screen terms in world mode",
         [](DrawRig& r) {
             // The test uses the coordinates as given, without taking off the camera. With the
             // camera at 1000, x = 20 would otherwise count as -980 and be dropped, yet it is
             // recorded.
             r.scene.map.cameraX = 1000;
             r.Call(136, {1});
             r.Call(121, {500, 0, 5, 5});
             r.Call(121, {20, 0, 5, 5});
         },
         {{drawop::kBackgroundRegion, At(1, 20, 0, {25, 5})}}},
        {"inert natives", [](DrawRig& r) {
             // These record nothing but must still take their arguments off the stack, one for 147
             // and four for 148. RunCases checks that the depth returns to 0.
             r.Call(147, {1});
             r.Call(148, {1, 2, 3, 4});
             r.Call(99, {});
             r.Call(100, {});
             r.Call(149, {});
         },
         {}},
    });
}

TEST(DrawNatives, InertNativesWithoutArgumentsLeaveTheStack)
{
    for (int32_t id : {99, 100, 149}) {
        DrawRig rig;
        // The two values belong to whoever pushed them. These natives take no arguments, so
        // popping even one would spoil the caller's stack.
        rig.Call(id, {7, 8});
        EXPECT_EQ(rig.thread->sp, 2) << id;
    }
}

TEST(DrawNatives, ExclusionClearActsAtOnce)
{
    DrawRig rig;
    // This is the rectangle in force, set directly so that the test can tell it from one that is
    // merely recorded. A size of 5 by 5 leaves it alone until the list is played, while 0 by 0
    // removes it during the call and so takes no place in the order of the recorded commands.
    rig.scene.render.exclusion = DrawClip{1, 2, 3, 4};
    rig.Call(108, {9, 9, 5, 5});
    EXPECT_EQ(rig.scene.render.exclusion, (DrawClip{1, 2, 3, 4})) << "recorded, played later";
    rig.Call(108, {9, 9, 0, 0});
    EXPECT_TRUE(rig.scene.render.exclusion.IsNone());
}

}  // namespace
