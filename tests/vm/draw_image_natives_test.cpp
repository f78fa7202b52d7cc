// The image natives (handles, loading, decoding, scaling, blank images, transitions) and the
// natives that draw images, set the render target, keep the screen areas and start fades.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_budget.h"
#include "tests/support/log_capture.h"
#include "tests/vm/draw_rig.h"

namespace {

using vmtest::Command;
using vmtest::DrawRig;

// Field numbers of an image object that natives 200 to 204 write and rig.Field reads back. kWidth
// and kHeight here are field numbers, while DrawRig::kWidth and DrawRig::kHeight are the frame's
// size in pixels, so the prefix must not be dropped.
enum : int32_t { kHandle = 7, kWidth = 8, kHeight = 9, kLoaded = 10 };

// Builds the field list of a positioned command in the order the draw list is read back: world
// flag, x, y, then the fields of that operation. For a drawn image, the rest is its slot number
// alone.
std::vector<int32_t> At(int32_t world, int32_t x, int32_t y, std::vector<int32_t> rest)
{
    std::vector<int32_t> f = {world, x, y};
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// An image object with a handle (native 200).
int32_t NewImage(DrawRig& rig)
{
    // Native 200 needs an existing object, since it writes the handle and clears the size fields
    // in it. Its second argument is 1 to take a slot and 0 to give it back.
    const int32_t o = rig.NewThing();
    rig.Call(200, {o, 1});
    return o;
}

// An image object holding the fixture's 31 x 20 picture.
int32_t Picture(DrawRig& rig)
{
    // Loading needs the handle first, so the object comes from NewImage. A failed load is reported
    // here, but the object is still returned and the calling test goes on.
    const int32_t o = NewImage(rig);
    EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString("pic.png")}), 1);
    return o;
}

// A byte array of the values.
int32_t ByteArray(DrawRig& rig, const std::vector<uint8_t>& bytes)
{
    // An empty vector gives an array of length 0, which the decode test passes as one of its bad
    // inputs.
    const int32_t a = rig.vm.NewArray(static_cast<int32_t>(bytes.size()), 1);
    rig.vm.CopyToByteArray(a, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return a;
}

// Takes one object through its whole life: handle, load, failed load, refused names, free. The
// steps share the object, so each check relies on the state the step before it left.
TEST(ImageNatives, HandlesLoadAndFields)
{
    DrawRig rig;
    const int32_t o = rig.NewThing();
    // A stale width goes in first, so that the 0 read below shows that 200 clears the field and
    // not merely that a new object starts with zeros.
    rig.SetField(o, kWidth, 9);
    rig.Call(200, {o, 1});
    const int32_t handle = rig.Field(o, kHandle);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(rig.Field(o, kWidth), 0);
    EXPECT_EQ(rig.Field(o, kHeight), 0);
    EXPECT_EQ(rig.Field(o, kLoaded), 0);

    EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString("pic.png")}), 1);
    EXPECT_EQ(rig.Field(o, kWidth), 31);
    EXPECT_EQ(rig.Field(o, kHeight), 20);
    EXPECT_EQ(rig.Field(o, kLoaded), 1);
    EXPECT_STREQ(rig.scene.imageSlots.At(handle).name.CStr(), "pic.png");

    // A missing file: 0, fields and pixels as they were.
    CImage* before = rig.scene.imageSlots.Image(handle);
    // The same handle is used again, so the width of 31 and the unchanged image pointer show that
    // a failed load neither empties the slot nor rewrites the object.
    EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString("missing.png")}), 0);
    EXPECT_EQ(rig.Field(o, kWidth), 31);
    EXPECT_EQ(rig.scene.imageSlots.Image(handle), before);
    EXPECT_EQ(before->GetWidth(), 31);

    // Names that leave the package load nothing.
    for (const char* name : {"../vm_draw/pic.png", "/etc/passwd", ""})
        EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString(name)}), 0) << name;

    // Freed: the slot is empty, the fields stay.
    rig.Call(200, {o, 0});
    // The handle stays in the object after the free and now names an empty slot. Other tests use
    // 200 with 0 in this way to get a handle without an image.
    EXPECT_EQ(rig.scene.imageSlots.Image(handle), nullptr);
    EXPECT_EQ(rig.Field(o, kHandle), handle);
    EXPECT_EQ(rig.Field(o, kWidth), 31);
    EXPECT_EQ(rig.thread->sp, 0);
}

// Native 202 decodes from a byte array in memory and fills the same fields as the load by name.
// The good decode must come first, because the failures below are judged by whether its image
// survives.
TEST(ImageNatives, DecodeFromBytesKeepsTheOldImageOnFailure)
{
    DrawRig rig;
    const int32_t o = NewImage(rig);
    const std::vector<uint8_t> png = vmtest::ReadBytes(rig.services.folder + "/pic.png");
    // Stops the test if the file could not be read; with no bytes, the decode would fail for a
    // reason that has nothing to do with the native.
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(rig.CallForValue(202, {o, ByteArray(rig, png)}), 1);
    EXPECT_EQ(rig.Field(o, kWidth), 31);
    EXPECT_EQ(rig.Field(o, kHeight), 20);
    EXPECT_EQ(rig.Field(o, kLoaded), 1);
    CImage* decoded = rig.scene.imageSlots.Image(rig.Field(o, kHandle));

    // The first half still begins like a PNG and breaks off later, whereas the three bytes and the
    // empty array are no PNG from the start. Together they cover failures both late and early in
    // decoding.
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    for (const std::vector<uint8_t>& bad : {cut, std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{}}) {
        EXPECT_EQ(rig.CallForValue(202, {o, ByteArray(rig, bad)}), 0);
        // Comparing the pointer, not just the size, shows that the slot holds the very same image
        // and not an equal copy.
        EXPECT_EQ(rig.scene.imageSlots.Image(rig.Field(o, kHandle)), decoded);
        EXPECT_EQ(decoded->GetWidth(), 31);
        EXPECT_EQ(rig.Field(o, kWidth), 31);
    }
}

// A handle given picture after picture needs room for one; past the engine's picture budget a
// load, a decode, a blank image or a scaled copy changes nothing, with a warning.
TEST(ImageNatives, PicturesPastTheBudget)
{
    ImageBudget budget(2000);  // pic.png takes 1,280 bytes: 31 x 20 at 16 bits, rows of 64
    DrawRig rig;                // goes first: its pictures give their bytes back
    rig.services.imageBudget = &budget;
    const std::vector<uint8_t> png = vmtest::ReadBytes(rig.services.folder + "/pic.png");
    const int32_t o = NewImage(rig);
    // From the second load on, the slot already holds 1280 bytes. Counting old and new together
    // would give 2560, past the 2000 allowed, so these calls succeed only if the picture being
    // replaced is left out of the sum.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString("pic.png")}), 1) << i;
        EXPECT_EQ(rig.CallForValue(202, {o, ByteArray(rig, png)}), 1) << i;
    }
    EXPECT_EQ(budget.Used(), 1280);

    const int32_t other = NewImage(rig);
    const std::string slot = std::to_string(rig.Field(other, kHandle));
    testsupport::LogCapture log;
    EXPECT_EQ(rig.CallForValue(201, {other, rig.NewString("pic.png")}), 0);
    EXPECT_EQ(rig.CallForValue(202, {other, ByteArray(rig, png)}), 0);
    // The blank image needs at least 30 x 20 x 2 = 1200 bytes, and with the 1280 already held that
    // makes 2480, so it is refused like the full picture.
    rig.Call(204, {other, 30, 20});
    rig.Call(203, {o, other, 31, 20});
    EXPECT_EQ(rig.Field(other, kLoaded), 0);
    EXPECT_EQ(rig.Field(other, kWidth), 0);
    // The tail shared by both refusal messages. What stands before it differs: 201 gives the file
    // name, while 202 has no name to give and says "buffer".
    const std::string held = " (31x20) would take 1280 bytes; pictures hold 1280 of their 2000 bytes";
    EXPECT_TRUE(log.Saw(kLogWarning, "picture refused: image slot " + slot + ", pic.png" + held)) << log.All();
    EXPECT_TRUE(log.Saw(kLogWarning, "picture refused: image slot " + slot + ", buffer" + held)) << log.All();
    EXPECT_TRUE(log.Saw(kLogWarning, "createBlankImage: size 30 x 20 refused")) << log.All();
    EXPECT_TRUE(log.Saw(kLogWarning, "scaleImage: size 31 x 20 refused")) << log.All();
    EXPECT_EQ(budget.Used(), 1280);
    EXPECT_EQ(rig.Field(o, kWidth), 31);
    // A refusal is a logged warning and not a machine fault, so the script goes on running.
    EXPECT_EQ(rig.TakeFault(), "");
    EXPECT_EQ(rig.thread->sp, 0);
}

// Mended: 201 to 204 with a handle that names no live slot answer 0 and change nothing.
TEST(ImageNatives, DeadHandlesChangeNothing)
{
    // The negative values can never be handles, since 200 gives numbers from 0 up; 5 and 2000 are
    // plausible numbers that no object received. A new rig for each value keeps one case from
    // disturbing the next.
    for (int32_t handle : {-1, 5, 2000, INT_MIN}) {
        DrawRig rig;
        const int32_t live = Picture(rig);
        const int32_t o = rig.NewThing();
        rig.SetField(o, kHandle, handle);
        // 77 is a marker: no picture here has that width, so it shows whether a native wrote to
        // the object with the dead handle.
        rig.SetField(o, kWidth, 77);
        testsupport::LogCapture log;
        EXPECT_EQ(rig.CallForValue(201, {o, rig.NewString("pic.png")}), 0) << handle;
        const std::vector<uint8_t> png = vmtest::ReadBytes(rig.services.folder + "/pic.png");
        EXPECT_EQ(rig.CallForValue(202, {o, ByteArray(rig, png)}), 0) << handle;
        // The dead handle is tried first as the destination and then as the source. In the second
        // call the live object is the destination, and its width of 31 below shows that it kept
        // its picture.
        rig.Call(203, {live, o, 8, 8});
        rig.Call(203, {o, live, 8, 8});
        rig.Call(204, {o, 8, 8});
        rig.Call(200, {o, 0});
        EXPECT_EQ(rig.Field(o, kWidth), 77) << handle;
        EXPECT_EQ(rig.Field(live, kWidth), 31) << handle;
        EXPECT_EQ(rig.thread->sp, 0) << handle;
        EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(handle) + " in native 204")) << log.All();
        EXPECT_EQ(rig.TakeFault(), "") << handle;
    }
}

// Width grows from 31 to 32 while height shrinks from 20 to 16, so one call covers both directions
// and would show the two sizes being swapped.
TEST(ImageNatives, ScaleImage)
{
    DrawRig rig;
    const int32_t source = Picture(rig);
    const int32_t destination = NewImage(rig);
    rig.Call(203, {source, destination, 32, 16});
    EXPECT_EQ(rig.Field(destination, kWidth), 32);
    EXPECT_EQ(rig.Field(destination, kHeight), 16);
    EXPECT_EQ(rig.Field(destination, kLoaded), 1);
    EXPECT_EQ(rig.Field(source, kWidth), 31) << "the source object is untouched";
    CImage* scaled = rig.scene.imageSlots.Image(rig.Field(destination, kHandle));
    EXPECT_EQ(scaled->GetWidth(), 32);
    CImage* original = rig.scene.imageSlots.Image(rig.Field(source, kHandle));
    EXPECT_EQ(original->GetWidth(), 31);
    // Nearest neighbour: the top-left quarter is red, the bottom-right yellow.
    EXPECT_EQ(static_cast<uint32_t>(scaled->GetPixel(0, 0)), static_cast<uint32_t>(original->GetPixel(0, 0)));
    // With truncation, column 31 comes from 31 * 31 / 32 = 30 but row 15 from 15 * 20 / 16 = 18,
    // not 19. The comparison still holds because the whole quarter has one colour.
    EXPECT_EQ(static_cast<uint32_t>(scaled->GetPixel(31, 15)), static_cast<uint32_t>(original->GetPixel(30, 19)));
    EXPECT_EQ(rig.thread->sp, 0);
}

// Mended: one handle as source and destination scales first, then replaces.
TEST(ImageNatives, ScaleImageOntoItself)
{
    DrawRig rig;
    const int32_t o = Picture(rig);
    // The colour is kept as a value because the call replaces the slot's image, after which a
    // pointer to the old one must not be used.
    const uint32_t corner = static_cast<uint32_t>(rig.scene.imageSlots.Image(rig.Field(o, kHandle))->GetPixel(30, 19));
    rig.Call(203, {o, o, 62, 40});
    CImage* image = rig.scene.imageSlots.Image(rig.Field(o, kHandle));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 62);
    EXPECT_EQ(image->GetHeight(), 40);
    // At exactly twice the size, pixel (61, 39) comes from (30, 19), the old corner. A slot
    // cleared before its source was read could not give that colour.
    EXPECT_EQ(static_cast<uint32_t>(image->GetPixel(61, 39)), corner);
    EXPECT_EQ(rig.Field(o, kWidth), 62);
}

// Mended: the sizes of 203 and 204 lie in 1..kMaxImageSide, else nothing changes.
TEST(ImageNatives, SizesOutsideTheImageCapChangeNothing)
{
    // Zero, negative and extreme values are tried on both sides. The pair kMaxImageSide + 1 by 1
    // has a small area, so it is refused only if the limit applies to the side and not to the
    // number of pixels.
    const std::pair<int32_t, int32_t> sizes[] = {
        {0, 5}, {5, 0}, {-1, 5}, {5, INT_MIN}, {kMaxImageSide + 1, 1}, {1, INT_MAX}};
    for (const auto& [w, h] : sizes) {
        DrawRig rig;
        const int32_t o = Picture(rig);
        CImage* before = rig.scene.imageSlots.Image(rig.Field(o, kHandle));
        rig.Call(203, {o, o, w, h});
        rig.Call(204, {o, w, h});
        EXPECT_EQ(rig.scene.imageSlots.Image(rig.Field(o, kHandle)), before) << w << "x" << h;
        EXPECT_EQ(rig.Field(o, kWidth), 31) << w << "x" << h;
        EXPECT_EQ(rig.Field(o, kHeight), 20) << w << "x" << h;
        EXPECT_EQ(rig.thread->sp, 0);
    }
}

// Two blank images in a row show that 204 replaces a blank image as well as a loaded picture; the
// sizes differ so that the second can be told from the first.
TEST(ImageNatives, CreateBlankImageReplacesTheSlotsImage)
{
    DrawRig rig;
    const int32_t o = Picture(rig);
    rig.Call(204, {o, 12, 7});
    rig.Call(204, {o, 10, 6});
    CImage* image = rig.scene.imageSlots.Image(rig.Field(o, kHandle));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 10);
    EXPECT_EQ(image->GetHeight(), 6);
    EXPECT_EQ(image->GetTag(), 0u);
    ASSERT_NE(image->GetSurface(), nullptr);
    EXPECT_EQ(image->GetSurface()->bitsPerPixel, 16) << "the frame surface's format";
    EXPECT_EQ(rig.Field(o, kWidth), 10);
    EXPECT_EQ(rig.Field(o, kHeight), 6);
    EXPECT_EQ(rig.Field(o, kLoaded), 1);
}

// No frame is played here, so this covers just what 500 and 501 set up: 500 makes the two screen
// images and asks for a capture, and 501 stores type and duration and turns the transition on.
TEST(ImageNatives, TransitionCaptureAndStart)
{
    DrawRig rig;
    RenderState& render = rig.scene.render;
    // Field 77 and both ready flags are set as an earlier transition could have left them, so that
    // the checks below prove that 500 resets them.
    rig.vm.SetEngineField(77, 1);
    render.transitionFromReady = true;
    render.transitionToReady = true;
    rig.Call(500, {});
    CImage* first = render.transitionFrom.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWidth(), DrawRig::kWidth);
    EXPECT_EQ(render.transitionTo->GetHeight(), DrawRig::kHeight);
    EXPECT_TRUE(render.transitionCapture);
    EXPECT_FALSE(render.transitionFromReady);
    EXPECT_FALSE(render.transitionToReady);
    EXPECT_EQ(rig.vm.GetEngineField(77), 0);
    // A second 500 before any capture must still leave an image for the first screen.
    rig.Call(500, {});
    EXPECT_NE(render.transitionFrom.get(), nullptr);

    rig.Call(501, {3, 700});
    EXPECT_EQ(render.transitionType, 3);
    EXPECT_EQ(render.transitionDuration, 700);
    EXPECT_TRUE(render.transitionActive);
    EXPECT_EQ(render.transitionStart, 0u);
    EXPECT_EQ(rig.thread->sp, 0);
}

TEST(ScreenNatives, DrawImageAnchorsAndRegions)
{
    DrawRig rig;
    const int32_t pic = Picture(rig);
    const int32_t slot = rig.Field(pic, kHandle);
    // A handle whose image was freed.
    const int32_t empty = NewImage(rig);
    rig.Call(200, {empty, 0});
    rig.NewFrame();
    // Anchors move the 31 x 20 picture from (100, 100). Horizontal 1 takes off 31 / 2 = 15 and 2
    // takes off 31, giving 85 and 69; vertical 1 takes off 10 and 2 takes off 20, giving 90 and
    // 80. Values outside these, such as 3 and -1, move nothing.
    rig.Call(109, {pic, 100, 100, 1, 2});
    rig.Call(109, {pic, 100, 100, 2, 1});
    rig.Call(109, {pic, 100, 100, 3, -1});
    rig.Call(109, {empty, 1, 1, 0, 0});
    // A region is drawn as the whole picture behind a clip. The clip lies at (50, 60), and the
    // picture is shifted left by the region's x, 50 - 16 = 34, so that column 16 lands on the
    // clip's left edge.
    rig.Call(110, {pic, 50, 60, 16, 0, 16, 16, 0, 0});
    // Here the anchors go by the region's size and not the picture's: x is 50 - 15 / 2 = 43 and y
    // is 60 - 9 = 51. The picture then goes to 43 - 16 = 27.
    rig.Call(110, {pic, 50, 60, 16, 0, 15, 9, 1, 2});
    // With an empty slot the clip is still saved, narrowed and restored, and just the image
    // command is left out, so the save and restore stay paired.
    rig.Call(110, {empty, 50, 60, 0, 0, 16, 16, 0, 0});
    EXPECT_EQ(rig.thread->sp, 0);
    const std::vector<Command> expected = {
        {drawop::kImage, At(0, 85, 80, {slot})},
        {drawop::kImage, At(0, 69, 90, {slot})},
        {drawop::kImage, At(0, 100, 100, {slot})},
        {drawop::kClipSave, {1}},
        {drawop::kIntersectClip, At(0, 50, 60, {16, 16})},
        {drawop::kImage, At(0, 34, 60, {slot})},
        {drawop::kClipSave, {0}},
        {drawop::kClipSave, {1}},
        {drawop::kIntersectClip, At(0, 43, 51, {15, 9})},
        {drawop::kImage, At(0, 27, 51, {slot})},
        {drawop::kClipSave, {0}},
        {drawop::kClipSave, {1}},
        {drawop::kIntersectClip, At(0, 50, 60, {16, 16})},
        {drawop::kClipSave, {0}},
    };
    EXPECT_EQ(rig.Commands(), expected);
}

TEST(ScreenNatives, TransformedImagesAndRenderTargets)
{
    DrawRig rig;
    const int32_t pic = Picture(rig);
    const int32_t slot = rig.Field(pic, kHandle);
    const int32_t empty = NewImage(rig);
    rig.Call(200, {empty, 0});
    rig.NewFrame();
    // Fields 39 and 40 receive the size of the current target. The markers 5 and 6 show whether a
    // refused target touched them, which is why the empty slot is tried before the real one.
    rig.vm.SetEngineField(39, 5);
    rig.vm.SetEngineField(40, 6);

    testsupport::LogCapture log;
    rig.Call(136, {1});
    // The angle is brought into 0..3599 tenths of a degree: -450 becomes 3150. The next call has a
    // scale of 1001, past the limit of 1000, and records nothing.
    rig.Call(144, {pic, 10, 20, -450, 50, 200, 15, 10});
    rig.Call(144, {pic, 10, 20, 0, 1001, 100, 0, 0});
    rig.Call(144, {empty, 10, 20, 0, 100, 100, 0, 0});
    // Mended: an empty slot is no target.
    rig.Call(150, {empty});
    EXPECT_EQ(rig.vm.GetEngineField(39), 5);
    EXPECT_EQ(rig.vm.GetEngineField(40), 6);
    rig.Call(150, {pic});
    EXPECT_EQ(rig.vm.GetEngineField(39), 31);
    EXPECT_EQ(rig.vm.GetEngineField(40), 20);
    // Object 0 stands for the screen: it is recorded as slot -1, and fields 39 and 40 return to
    // the frame's size.
    rig.Call(150, {0});
    EXPECT_EQ(rig.vm.GetEngineField(39), DrawRig::kWidth);
    EXPECT_EQ(rig.vm.GetEngineField(40), DrawRig::kHeight);
    EXPECT_EQ(rig.thread->sp, 0);
    const std::vector<Command> expected = {
        {drawop::kImageTransformed, At(1, 10, 20, {slot, 3150, 50, 200, 15, 10})},
        {drawop::kTarget, {slot}},
        {drawop::kTarget, {-1}},
    };
    EXPECT_EQ(rig.Commands(), expected);
    const std::string dead = std::to_string(rig.Field(empty, kHandle));
    EXPECT_TRUE(log.Saw("invalid handle " + dead + " in native 144")) << log.All();
    EXPECT_TRUE(log.Saw("invalid handle " + dead + " in native 150")) << log.All();
}

TEST(ScreenNatives, ScreenAreas)
{
    DrawRig rig;
    // Area 1 is stored, while indexes -1 and 2 are ignored, which leaves 0 and 1 as the valid
    // ones. The 9s must not turn up in either area.
    rig.Call(130, {1, 3, 4, 50, 60});
    rig.Call(130, {-1, 9, 9, 9, 9});
    rig.Call(130, {2, 9, 9, 9, 9});
    // 131 takes one argument and leaves the stored numbers of area 1 as they were, as the four
    // reads below show.
    rig.Call(131, {1});
    EXPECT_EQ(rig.thread->sp, 0);
    EXPECT_EQ(rig.CallForValue(132, {1}), 3);
    EXPECT_EQ(rig.CallForValue(133, {1}), 4);
    EXPECT_EQ(rig.CallForValue(134, {1}), 50);
    EXPECT_EQ(rig.CallForValue(135, {1}), 60);
    // Area 0 was never set and covers the whole frame from the start.
    EXPECT_EQ(rig.CallForValue(134, {0}), DrawRig::kWidth);
    for (int32_t id : {132, 133, 134, 135}) {
        EXPECT_EQ(rig.CallForValue(id, {2}), 0) << id;
        EXPECT_EQ(rig.CallForValue(id, {-1}), 0) << id;
    }
    const FrameRect whole{0, 0, DrawRig::kWidth, DrawRig::kHeight};
    EXPECT_EQ(rig.scene.render.frameRects[0].width, whole.width);
}

TEST(ScreenNatives, FadeInStoresAReverseFadeOneFrameLater)
{
    DrawRig rig;
    // Colour parts keep their low 8 bits: 0x1FF gives 255, 0x100 gives 0 and 0x80 gives 128. The
    // length 4 is stored as -4, the sign marking a fade that runs in reverse.
    rig.Call(140, {0x1FF, 0x100, 0x80, 4, 2});
    const RenderState& render = rig.scene.render;
    EXPECT_EQ(render.fadeColor, PackScreenRgb(255, 0, 128));
    EXPECT_EQ(render.fadeLength, -4);
    EXPECT_EQ(render.fadeDelay, 1);
    EXPECT_EQ(render.fadeStep, 0);
    EXPECT_EQ(render.fadeType, 2);
    EXPECT_FALSE(rig.scene.task.pending);
    EXPECT_EQ(rig.thread->sp, 0);
    // INT_MIN has no positive counterpart, and negating it as a signed integer would overflow, so
    // the stored length must come out as INT_MIN again.
    rig.Call(140, {0, 0, 0, INT_MIN, 0});
    EXPECT_EQ(render.fadeLength, INT_MIN);
}

// Mended: the call that resumes after the fade changes nothing, so the fade plays once.
TEST(ScreenNatives, FadeOutBlocksOnceAndItsResumedCallChangesNothing)
{
    DrawRig rig;
    RenderState& render = rig.scene.render;
    // A true result tells the caller that the thread must wait. The pending task keeps the
    // native's number, so that the same native can be called again once the fade is over.
    EXPECT_TRUE(rig.Call(139, {10, 20, 30, 10, 1}));
    EXPECT_EQ(render.fadeLength, 10);
    EXPECT_EQ(render.fadeType, 1);
    EXPECT_EQ(render.fadeColor, PackScreenRgb(10, 20, 30));
    EXPECT_TRUE(rig.scene.task.pending);
    EXPECT_EQ(rig.scene.task.kind, 7);
    EXPECT_EQ(rig.scene.task.pendingNativeId, 139);
    // Stops here on a wrong depth, because the stack slots read next would hold no arguments.
    ASSERT_EQ(rig.thread->sp, 5) << "the arguments go back for the second call";
    EXPECT_EQ(rig.thread->stack[0], 10);
    EXPECT_EQ(rig.thread->stack[4], 1);

    // The fade has played; the tick resumes the native.
    render.fadeLength = 0;
    render.fadeStep = 10;
    rig.scene.task.pending = false;
    // The resumed flag is what tells the second call from a new one. Without it, 139 would take
    // the arguments left on the stack as a request for another fade.
    rig.scene.task.resumed = true;
    // Called on the thread directly, because rig.Call would push the arguments a second time.
    EXPECT_FALSE(rig.thread->CallNative(139));
    EXPECT_EQ(rig.thread->sp, 0);
    // The flag is used up by this call; left set, it would make the next real fade-out do nothing.
    EXPECT_FALSE(rig.scene.task.resumed);
    EXPECT_FALSE(rig.scene.task.pending);
    EXPECT_EQ(render.fadeLength, 0) << "no second fade";
    EXPECT_EQ(render.fadeStep, 10);
}

TEST(ScreenNatives, SetFadeImageAndVibrate)
{
    DrawRig rig;
    // 141 receives an offset into the constant pool, unlike 201, which receives a string object.
    rig.Call(141, {rig.PoolOffset("fade.png")});
    EXPECT_STREQ(rig.scene.render.fadeImageName.CStr(), "fade.png");
    rig.Call(165, {1, 200});
    EXPECT_EQ(rig.thread->sp, 0);
}

}  // namespace
