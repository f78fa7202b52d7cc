/*
 * Records drawing commands into a scene's packed list, plays that list onto a small 16-bit frame
 * and checks what playback did to the pixels, the render state, the light map or the log. The
 * fixture owns the scene, the frame and the graphics object. Recording alone draws nothing; Play
 * carries out the list. Playing does not empty the list, and the clip and other render state
 * outlive a playback, so tests that loop clear the list, the frame or the state they compare
 * before they play again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "scene/text/system_font.h"
#include "tests/graphics/draw_surface.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_engine_services.h"
#include "vm/machine_engine.h"

// Google Test finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// DrawClip, outside the unnamed one below. Without it a failed comparison of two clips would not
// show their edges in this form.
void PrintTo(const DrawClip& c, std::ostream* out)
{
    *out << "(" << c.x0 << ", " << c.y0 << ", " << c.x1 << ", " << c.y1 << ")";
}

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;
// Full red fills the top five bits of the 16, full green the six in the middle, so SetColor(255,
// 0, 0) ends up in the frame as 0xF800.
constexpr uint32_t kRed565 = 0xF800;
constexpr uint32_t kGreen565 = 0x07E0;

// A frame of 176 x 208 in RGB565 and a scene whose list plays onto it.
class DrawListPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreenColorDepth(16);
        // The sizes are written after Reset, so nothing that Reset puts there can replace them.
        // They match the surface in frame, which Count and Pixel read.
        render.Reset();
        render.frameWidth = render.areaWidth = kWidth;
        render.frameHeight = render.areaHeight = kHeight;
        render.fullRect = {0, 0, kWidth, kHeight};
        // A failed assertion in SetUp keeps the test body from running, so no test records into a
        // list whose Init failed.
        ASSERT_TRUE(list.Init());
        list.Reset();
    }

    void Play() { list.Play(&graphics, &scene.moduleObjectSet); }

    // The recorders copy this colour into a command while they record it, so it must be set before
    // the shape is recorded; setting it just before Play would be too late.
    void SetColor(int r, int g, int b)
    {
        scene.draw.color[0] = static_cast<uint8_t>(r);
        scene.draw.color[1] = static_cast<uint8_t>(g);
        scene.draw.color[2] = static_cast<uint8_t>(b);
    }

    // An image of one colour in slot i (slots grow to hold it).
    CImage* MakeSlot(size_t i, int32_t w, int32_t h, uint32_t pixel)
    {
        const auto slot = static_cast<int32_t>(i);
        // Slots count from 0, so slot 2 needs three of them. Slots 0 and 1 then exist as well but
        // hold no image, which the tests on missing images rely on.
        scene.imageSlots.Grow(slot + 1);
        auto image = std::make_unique<CImage>();
        // An EXPECT, because the fatal ASSERT form returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(image->Create(w, h, false, 16, 16));
        CGraphics g(image.get());
        // The value goes in as a native pixel, without conversion from red, green and blue, so
        // Pixel later reads back exactly the number passed here.
        g.SetNativeColor(pixel);
        g.FillRect(0, 0, w, h);
        // The slot takes ownership and leaves the local pointer empty, so the caller's pointer is
        // fetched from the slot again. It is borrowed and must not be deleted.
        scene.imageSlots.Put(slot, std::move(image));
        return scene.imageSlots.Image(slot);
    }

    int Count(const Surface& s, uint32_t pixel) const
    {
        int n = 0;
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                n += Pixel(s, x, y) == pixel ? 1 : 0;
        return n;
    }

    // The row offset is in bytes and a pixel takes two: (3, 2) lies at 2 * pitch + 6. memcpy
    // avoids a cast to a 16-bit pointer. Nothing checks the range, so x and y must lie on the
    // surface.
    static uint32_t Pixel(const Surface& s, int32_t x, int32_t y)
    {
        uint16_t v;
        std::memcpy(&v, s.pixels + static_cast<ptrdiff_t>(y) * s.pitch + x * 2, 2);
        return v;
    }

    // The order of these members matters. The scene is built on services, render and list refer
    // into the scene, and graphics draws on the surface inside frame, so each must be declared
    // after what it uses.
    testsupport::NullEngineServices services;
    SceneContext scene{services};
    RenderState& render = scene.render;
    CDrawList& list = scene.drawList;
    DrawSurface frame{kWidth, kHeight, 16};
    CGraphics graphics{&frame.s};
};

TEST_F(DrawListPlayTest, AnEmptyListChangesNoDrawingState)
{
    for (const bool vm : {false, true}) {
        SCOPED_TRACE(vm ? "virtual-machine mode" : "interpreter mode");
        scene.conventions = vm ? kMachineConventions : SceneConventions{};
        // The values differ from field to field, so a playback that copied one rectangle over
        // another would show up, not only one that cleared them.
        render.clip = {1, 2, 30, 40};
        render.savedClip = {5, 6, 7, 8};
        render.exclusion = {9, 10, 11, 12};
        render.blendOn = vm;  // the interpreter's blend starts off at every playback
        for (int i = 0; i < 6; ++i)
            render.blendWeights[i] = static_cast<int16_t>(i * 10);
        render.lightValue = 42;
        render.defaultTextColor = 0x123;
        // Neither 50 nor the 60 x 70 below is the size of the frame, so a playback that set the
        // areas to the frame's size without being asked would fail the checks.
        render.areaWidth = 50;
        render.fullRect = {0, 0, 60, 70};
        frame.storage.assign(frame.storage.size(), 0x12345678u);
        const std::vector<uint32_t> before = frame.storage;
        list.Reset();
        Play();
        EXPECT_EQ(render.clip, (DrawClip{1, 2, 30, 40}));
        EXPECT_EQ(render.savedClip, (DrawClip{5, 6, 7, 8}));
        EXPECT_EQ(render.exclusion, (DrawClip{9, 10, 11, 12}));
        EXPECT_EQ(render.blendOn, vm);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(render.blendWeights[i], i * 10);
        EXPECT_EQ(render.lightValue, 42);
        EXPECT_EQ(render.defaultTextColor, 0x123);
        EXPECT_EQ(render.areaWidth, 50);
        EXPECT_EQ(render.fullRect.height, 70);
        EXPECT_EQ(frame.storage, before);
        render.areaWidth = kWidth;
        render.fullRect = {0, 0, kWidth, kHeight};
    }
}

struct ClipCase {
    const char* name;
    std::function<void(CDrawList&)> record;
    // Edges, not sizes, while the commands take a position and a size: recording 10, 20, 30, 40 is
    // expected as 10, 20, 40, 60.
    DrawClip clip;
    DrawClip exclusion;
};

TEST_F(DrawListPlayTest, ClipAndExclusionCommands)
{
    const std::vector<ClipCase> cases = {
        {"clip", [](CDrawList& l) { l.RecordShape(0, drawop::kClip, 10, 20, 30, 40); },
         {10, 20, 40, 60}, {}},
        {"a clip of width 0 removes it; an intersection then sets its own rectangle",
         [](CDrawList& l) {
             l.RecordShape(0, drawop::kClip, 10, 20, 30, 40);
             l.RecordShape(0, drawop::kClip, 10, 20, 0, 40);
             // 5 + 7 and 6 + 8 give the right and bottom edges 12 and 14. Had the first clip
             // survived, the left edge would be 10 and the top 20.
             l.RecordShape(0, drawop::kIntersectClip, 5, 6, 7, 8);
         },
         {5, 6, 12, 14}, {}},
        {"intersection",
         [](CDrawList& l) {
             l.RecordShape(0, drawop::kClip, 10, 10, 100, 100);
             // The clip spans 10 to 110 both ways and this rectangle 50 to 150 by 0 to 30. The
             // larger left and top and the smaller right and bottom leave 50, 10, 110, 30.
             l.RecordShape(0, drawop::kIntersectClip, 50, 0, 100, 30);
         },
         {50, 10, 110, 30}, {}},
        {"save, change, restore",
         [](CDrawList& l) {
             l.RecordShape(0, drawop::kClip, 1, 2, 3, 4);
             // 1 saves the clip in force and 0 brings it back, so the 50, 60, 120, 140 set in
             // between must be gone at the end.
             l.RecordClipSave(1);
             l.RecordShape(0, drawop::kClip, 50, 60, 70, 80);
             l.RecordClipSave(0);
         },
         {1, 2, 4, 6}, {}},
        {"exclusion", [](CDrawList& l) { l.RecordShape(0, drawop::kExclusion, 1, 2, 3, 4); }, {},
         {1, 2, 4, 6}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Playback leaves the clip and exclusion as the last command set them, so without this a
        // case would start from the result of the one before.
        render.clip = {};
        render.exclusion = {};
        list.Reset();
        c.record(list);
        Play();
        EXPECT_EQ(render.clip, c.clip);
        EXPECT_EQ(render.exclusion, c.exclusion);
    }
}

// Writes the one-channel blend command field by field, past the recorder's checks for redundant
// values and for the channel number. Widths and order must stay those of RecordChannelTransform,
// or playback would read the following bits out of step.
void WriteChannel(CDrawList& list, uint32_t source, uint32_t destination, uint32_t channel)
{
    list.WriteBits(drawop::kBlendChannel, 5);
    list.WriteBits(source, 16);
    list.WriteBits(destination, 16);
    list.WriteBits(channel, 16);
}

struct BlendCase {
    const char* name;
    std::function<void(CDrawList&)> record;
    // Pairs of source and destination weight for red, green and blue, so channel 1 owns entries 2
    // and 3.
    std::vector<int16_t> weights;
    bool blendOn;
    const char* logLine;
};

// Percentages become parts of 128, cut toward zero: 50 gives 64, 25 gives 32, 33 gives 42 (from
// 42.24) and 10 gives 12 (from 12.8). Blending counts as off once the three pairs stand at 128 and
// 0.
TEST_F(DrawListPlayTest, BlendWeightsAreSetInSteps128)
{
    const std::vector<BlendCase> cases = {
        {"all channels", [](CDrawList& l) { l.RecordColorTransform(50, 25); },
         {64, 32, 64, 32, 64, 32}, true, "alpha src = 50, dst = 25"},
        {"all channels back to plain",
         [](CDrawList& l) {
             l.RecordColorTransform(50, 25);
             l.RecordColorTransform(100, 0);
         },
         {128, 0, 128, 0, 128, 0}, false, "alpha src = 100, dst = 0"},
        // A new run starts with every weight at 128, destinations too.
        {"one channel", [](CDrawList& l) { l.RecordChannelTransform(33, 10, 1); },
         {128, 128, 42, 12, 128, 128}, true, "alpha channel 1, src = 33, dst = 10"},
        // The recorder thinks 100 / 0 is already set and would skip these: written raw.
        {"one channel plain while the others still blend",
         [](CDrawList& l) { WriteChannel(l, 100, 0, 2); },
         {128, 128, 128, 128, 128, 0}, true, "alpha channel 2, src = 100, dst = 0"},
        {"every channel plain, one by one",
         [](CDrawList& l) {
             WriteChannel(l, 100, 0, 0);
             WriteChannel(l, 100, 0, 1);
             // After the first two commands blue still has a destination weight of 128, so only
             // this third one brings the last pair to 128 and 0 and turns blending off.
             WriteChannel(l, 100, 0, 2);
         },
         {128, 0, 128, 0, 128, 0}, false, "alpha channel 0, src = 100, dst = 0"},
        // No recorder writes channel 3; a list that holds it leaves the weights alone.
        {"a channel beyond blue",
         [](CDrawList& l) {
             // Blending stays off here although the destination weights are 128, so the flag
             // cannot be worked out from the weights alone.
             WriteChannel(l, 10, 10, 3);
         },
         {128, 128, 128, 128, 128, 128}, false, nullptr},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        // The previous case's weights go here, and list.Reset below makes the recorder forget its
        // last transform. Otherwise a case that repeats earlier values would record nothing.
        render.Reset();
        list.Init();
        list.Reset();
        c.record(list);
        Play();
        EXPECT_EQ(std::vector<int16_t>(render.blendWeights, render.blendWeights + 6), c.weights);
        EXPECT_EQ(render.blendOn, c.blendOn);
        if (c.logLine) {
            EXPECT_TRUE(log.Saw(c.logLine)) << log.All();
        }
    }
}

TEST_F(DrawListPlayTest, LightValueAndFontColours)
{
    testsupport::LogCapture log;
    list.RecordAlpha(77);
    // Font number 0xFFFF stands for the default colours, which are checked in render below, and
    // not for a slot.
    list.RecordFontParams(0xFFFF, 0x0F00, 0x1234);
    // A system font in slot 3 takes its colours; an empty slot and numbers beyond the 32 slots
    // (the field has 16 bits) touch nothing.
    auto font = std::make_unique<CSystemFont>(scene, 12);
    // Taken before the move, which empties the owning pointer; the font itself lives on in slot 3
    // until the checks.
    CSystemFont* system = font.get();
    scene.text.fonts.Set(3, std::move(font));
    list.RecordFontParams(3, 0x0ABC, 0x1DEF);
    list.RecordFontParams(4, 0x0FFF, 0x0FFF);
    list.RecordFontParams(40, 0x0FFF, 0x0FFF);
    list.RecordFontParams(0xFFFE, 0x0FFF, 0x0FFF);
    Play();
    EXPECT_EQ(render.lightValue, 77);
    EXPECT_EQ(render.defaultTextColor, 0x0F00);
    EXPECT_EQ(render.defaultOutlineColor, 0x1234);
    EXPECT_EQ(system->GetTextColour(), 0x0ABCu);
    EXPECT_EQ(system->GetOutlineColour(), 0x1DEFu);
    // The log shows the two colours of the first font command in decimal: 0x0F00 is 3840 and
    // 0x1234 is 4660.
    EXPECT_TRUE(log.Saw("alpha src = 3840, dst = 4660")) << log.All();
    list.Reset();
    list.RecordAlpha(5);
    // A -1 straight after Reset would be skipped as already in force, and the 77 of the first
    // playback would remain. The 5 before it makes the recorder write it.
    list.RecordAlpha(-1);
    Play();
    EXPECT_EQ(render.lightValue, -1);
}

TEST_F(DrawListPlayTest, RoundedRectanglesAreNotDrawnUnderABlend)
{
    SetColor(255, 0, 0);
    list.RecordRoundRect(0, drawop::kFillRoundRect, 10, 10, 40, 40, 8, 8);
    list.RecordColorTransform(50, 0);
    list.RecordRoundRect(0, drawop::kFillRoundRect, 60, 10, 40, 40, 8, 8);
    list.RecordColorTransform(100, 0);
    list.RecordRoundRect(0, drawop::kFillRoundRect, 110, 10, 40, 40, 8, 8);
    Play();
    // Counts red in a 40 x 40 window, 1600 pixels less the rounded corners. The rectangles start
    // at 10, 60 and 110, so the windows do not overlap.
    const auto redIn = [&](int32_t x0) {
        int n = 0;
        for (int32_t y = 10; y < 50; ++y)
            for (int32_t x = x0; x < x0 + 40; ++x)
                n += Pixel(frame.s, x, y) == kRed565 ? 1 : 0;
        return n;
    };
    EXPECT_GT(redIn(10), 1000);
    EXPECT_EQ(redIn(60), 0);
    EXPECT_EQ(redIn(110), redIn(10));
}

TEST_F(DrawListPlayTest, ImagesOfMissingSlotsDrawNothing)
{
    testsupport::LogCapture log;
    // Filling slot 1 makes two slots: 0 exists without an image and 2 is the first number past the
    // end. 1023 is the largest the ten-bit field holds.
    MakeSlot(1, 10, 10, kRed565);
    list.RecordImage(0, 0, 5, 6);    // empty slot
    list.RecordImage(0, 2, 5, 6);    // beyond the slots
    list.RecordImage(0, 1023, 5, 6);
    list.RecordImageTransformed(0, 0, 5, 6, 0, 100, 100, 0, 0);
    list.RecordImageTransformed(0, 7, 5, 6, 0, 100, 100, 0, 0);
    Play();
    EXPECT_EQ(Count(frame.s, kRed565), 0);
    EXPECT_TRUE(log.Saw("img num=1023 x=5 y=6")) << log.All();
    // Five commands were played and the counter stands at 3, the number of plain image commands,
    // although no pixel changed.
    EXPECT_EQ(services.imagesDrawn, 3);
}

// The image is 20 x 20 at (10, 10); the exclusion rectangle covers (15, 15) to (25, 25).
TEST_F(DrawListPlayTest, ImagesAreDrawnAroundTheExclusionRectangle)
{
    MakeSlot(0, 20, 20, kRed565);
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "in force");
        frame.storage.assign(frame.storage.size(), 0);
        render.exclusionSuspended = suspended;
        list.Reset();
        list.RecordShape(0, drawop::kExclusion, 15, 15, 10, 10);
        list.RecordImage(0, 0, 10, 10);
        Play();
        // The image covers 10 to 30 both ways, so the whole 10 x 10 exclusion lies inside it and
        // takes 100 of its 400 pixels, unless exclusion is suspended.
        EXPECT_EQ(Count(frame.s, kRed565), suspended ? 400 : 400 - 100);
        EXPECT_EQ(Pixel(frame.s, 20, 20), suspended ? kRed565 : 0u);
        EXPECT_EQ(Pixel(frame.s, 14, 14), kRed565);
        EXPECT_EQ(Pixel(frame.s, 29, 29), kRed565);
        EXPECT_EQ(Pixel(frame.s, 30, 30), 0u);
    }
}

TEST_F(DrawListPlayTest, ImagesHonourTheClipRectangle)
{
    MakeSlot(0, 20, 20, kRed565);
    list.RecordShape(0, drawop::kClip, 0, 0, 15, 100);
    list.RecordImage(0, 0, 10, 10);
    Play();
    // The clip ends at column 15 and the image starts at 10, which leaves columns 10 to 14; its 20
    // rows all lie inside the clip's height.
    EXPECT_EQ(Count(frame.s, kRed565), 5 * 20);
}

TEST_F(DrawListPlayTest, PassFiltersSkipByTheWorldFlag)
{
    MakeSlot(0, 4, 4, kRed565);
    MakeSlot(1, 4, 4, kGreen565);
    list.RecordImage(1, 0, 0, 0);                                          // world
    list.RecordImage(0, 1, 10, 0);                                         // screen
    list.RecordImageTransformed(1, 0, 20, 0, 0, 100, 100, 0, 0);           // world, both passes
    list.RecordImageTransformed(0, 1, 30, 0, 0, 100, 100, 0, 0);           // screen, both passes
    struct Pass {
        int32_t filter;
        bool world, screen;
    };
    for (const Pass& p : {Pass{0, true, true}, Pass{1, false, true}, Pass{2, true, false}}) {
        SCOPED_TRACE(p.filter);
        frame.storage.assign(frame.storage.size(), 0);
        // Filter 1 leaves out plain images with the world flag, filter 2 those without it, and 0
        // draws both. The transformed images appear whatever the filter is. One recorded list
        // serves the three playbacks.
        render.passFilter = p.filter;
        Play();
        EXPECT_EQ(Pixel(frame.s, 1, 1), p.world ? kRed565 : 0u);
        EXPECT_EQ(Pixel(frame.s, 11, 1), p.screen ? kGreen565 : 0u);
        EXPECT_EQ(Pixel(frame.s, 21, 1), kRed565);
        EXPECT_EQ(Pixel(frame.s, 31, 1), kGreen565);
    }
}

TEST_F(DrawListPlayTest, AnImageTargetTakesTheDrawingUntilTheFrameIsNamed)
{
    CImage* target = MakeSlot(2, 30, 20, 0);
    SetColor(255, 0, 0);
    list.RecordTarget(2);
    // The 100 x 100 fill is larger than the 30 x 20 image and must stop at its edges. -1 then
    // names the frame, which gets only the 5 x 5 fill.
    list.RecordShape(0, drawop::kFillRect, 0, 0, 100, 100);
    list.RecordTarget(-1);
    list.RecordShape(0, drawop::kFillRect, 0, 0, 5, 5);
    Play();
    EXPECT_EQ(Count(*target->GetSurface(), kRed565), 30 * 20);
    EXPECT_EQ(Count(frame.s, kRed565), 25);
    EXPECT_EQ(render.areaWidth, kWidth);
    EXPECT_EQ(render.fullRect.width, kWidth);
}

TEST_F(DrawListPlayTest, AListEndingOnAnImageTargetReturnsToTheFrame)
{
    CImage* target = MakeSlot(0, 30, 20, 0);
    SetColor(255, 0, 0);
    list.RecordTarget(0);
    list.RecordShape(0, drawop::kFillRect, 0, 0, 100, 100);
    Play();
    EXPECT_EQ(Count(*target->GetSurface(), kRed565), 30 * 20);
    EXPECT_EQ(Count(frame.s, kRed565), 0);
    // No command named the frame again, so the end of playback has to put back the frame's sizes;
    // otherwise those of the 30 x 20 image could reach the next playback.
    EXPECT_EQ(render.areaWidth, kWidth);
    EXPECT_EQ(render.areaHeight, kHeight);
    EXPECT_EQ(render.fullRect.width, kWidth);
    EXPECT_EQ(render.fullRect.height, kHeight);
}

// A target slot without an image used to be drawn into unchecked; the frame stays the target.
TEST_F(DrawListPlayTest, ATargetSlotWithoutAnImageKeepsTheCurrentTarget)
{
    MakeSlot(0, 10, 10, 0);
    scene.imageSlots.Reset(3);
    SetColor(255, 0, 0);
    list.RecordTarget(1);
    list.RecordTarget(3);
    // 1023 fills the ten-bit target field with ones, the same bits as -1, the number of the frame.
    list.RecordTarget(1023);
    list.RecordShape(0, drawop::kFillRect, 0, 0, 5, 5);
    Play();
    EXPECT_EQ(Count(frame.s, kRed565), 25);
}

TEST_F(DrawListPlayTest, TheReservedOpcodeIsSkipped)
{
    SetColor(255, 0, 0);
    list.WriteBits(drawop::kReserved, 5);
    // These four bits belong to the command. A playback that skipped only the opcode would take
    // them for the start of the next one and read the rectangle out of step.
    list.WriteBits(0xF, 4);
    list.RecordShape(0, drawop::kFillRect, 0, 0, 5, 5);
    Play();
    EXPECT_EQ(Count(frame.s, kRed565), 25);
}

// Playing a second time in a frame (the two passes of the layered camera) sees the same list.
TEST_F(DrawListPlayTest, ASecondPlaybackSeesTheSameCommands)
{
    MakeSlot(0, 4, 4, kRed565);
    list.RecordImage(0, 0, 0, 0);
    list.RecordImage(0, 0, 8, 0);
    Play();
    // Each playback reads from the first command again, so two images played twice count as four.
    Play();
    EXPECT_EQ(services.imagesDrawn, 4);
    EXPECT_EQ(list.ReadFailed(), false);
}

// A command cut by the end of what was written ends playback; what came before is drawn.
TEST_F(DrawListPlayTest, ACommandCutByTheEndOfTheWordsEndsPlayback)
{
    SetColor(255, 0, 0);
    list.RecordShape(0, drawop::kFillRect, 0, 0, 5, 5);
    // Pad so that an arc's header ends on bit 31: only 65 bits then follow, and the arc needs 89.
    while ((list.GetBitIndex() + 46) % 32 != 31)
        list.RecordBackgroundMode(0);
    // The header's 5 + 1 + 20 + 20 bits are written by hand because RecordArc would write the
    // whole command. The 65 bits left hold the fields of 11, 11, 31 and 12 bits exactly, so the 24
    // bits of colour are what is lacking. The 9-bit padding command can reach any bit position, as
    // 9 and 32 share no factor.
    list.WriteBits(drawop::kFillArc, 5);
    list.WriteBits(0, 1);
    list.WriteBits(0, 20);
    list.WriteBits(0, 20);
    Play();
    EXPECT_TRUE(list.ReadFailed());
    EXPECT_EQ(Count(frame.s, kRed565), 25);
}

TEST_F(DrawListPlayTest, PlaybackRestartsThePerFrameStrings)
{
    scene.conventions = kMachineConventions;
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -5, 0);
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -5, 0);
    // Numbering starts at 1, so two copied lines bring the count to 3. Playback sets it to 0.
    EXPECT_EQ(list.GetFrameStringCount(), 3);
    Play();
    EXPECT_EQ(list.GetFrameStringCount(), 0);
    EXPECT_EQ(scene.textTable.GetDrawList(), &list);
    EXPECT_FALSE(scene.textTable.ReadsDrawListStrings());
}

TEST_F(DrawListPlayTest, ShapesStampTheLightValueIntoTheLightMap)
{
    std::vector<uint8_t> map(static_cast<size_t>(kWidth) * kHeight, 128);
    // Only borrowed: render outlives the vector, so the pointer is cleared again after Play.
    render.lightMap = map.data();
    SetColor(0, 255, 0);
    list.RecordAlpha(40);
    list.RecordShape(0, drawop::kFillRect, 10, 10, 20, 5);
    list.RecordAlpha(-1);
    list.RecordShape(0, drawop::kFillRect, 50, 50, 20, 5);
    Play();
    render.lightMap = nullptr;
    // The first rectangle stamps 20 x 5 = 100 bytes with 40. Under a light value of -1 the second
    // leaves the map at 128.
    EXPECT_EQ(std::count(map.begin(), map.end(), 40), 100);
    EXPECT_EQ(map[10 * kWidth + 10], 40);
    EXPECT_EQ(map[50 * kWidth + 50], 128);
}

}  // namespace
