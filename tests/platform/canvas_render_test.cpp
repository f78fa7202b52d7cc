// The render half of a frame: fades over a captured frame, the machine's transitions, the
// screenshot and the capture handshake.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas_rig.h"
#include "host/clock.h"
#include "tests/support/golden_png.h"
#include "vm/class_vm.h"
#include "vm/well_known_fields.h"

namespace {

// The step counts from 0 and is a whole step ahead: (step + 1) * 100 / length, rounded down, so
// step 0 of 3 gives 33 and step 2 gives 100. A negative length counts down from 100: step 0 of -4
// gives 100 - 25 = 75.
TEST(FadePercent, CountsUpOrDownByTheLength)
{
    struct Case {
        int32_t step, length, percent;
    } cases[] = {
        {0, 4, 25}, {1, 4, 50}, {2, 4, 75}, {3, 4, 100},
        {0, -4, 75}, {1, -4, 50}, {2, -4, 25}, {3, -4, 0},
        {0, 3, 33}, {2, 3, 100}, {0, 1, 100}, {0, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FadePercent(c.step, c.length), c.percent) << c.step << " of " << c.length;
}

// Progress is elapsed * 65536 / duration, rounded down: 40000 * 65536 / 50000 = 52428.8 gives
// 52428. It stops at 65536, and a duration of zero or less counts as finished, so nothing is
// divided by zero.
TEST(TransitionProgress, SixteenSixteenClampedAndSafe)
{
    struct Case {
        const char* name;
        // Unsigned, so that now - start stays right across a wrap: 0x100 - 0xFFFFFF00 is 0x200,
        // which is 512 of 1024, or half.
        uint32_t now, start;
        int32_t duration, t;
    } cases[] = {
        {"start", 5000, 5000, 300, 0},
        {"half", 5150, 5000, 300, 32768},
        {"passed", 9000, 5000, 300, 65536},
        // The 32-bit product overflowed past 32.8 s.
        {"40 s of 50 s", 45000, 5000, 50000, 52428},
        {"duration 0", 5000, 5000, 0, 65536},
        {"negative duration", 5100, 5000, -300, 65536},
        // The tick count wrapped between the start and now.
        {"wrapped clock", 0x100, 0xFFFFFF00u, 1024, 32768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransitionProgress(c.now, c.start, c.duration), c.t) << c.name;
}

// Forwards every step and notes the fade percents.
class FadeWatch : public FrameSteps {
public:
    void FadeStep(CGameCanvas& canvas, int percent) override
    {
        percents.push_back(percent);
        FrameSteps::FadeStep(canvas, percent);
    }
    // Runs the test's hook once, inside the frame's tick, where a script would start a fade. The
    // hook is then cleared; otherwise each later frame would set the fade again and it would never
    // end.
    void LevelTick(SceneContext& scene) override
    {
        if (duringTick)
            duringTick(scene);
        duringTick = nullptr;
    }
    std::vector<int> percents;
    std::function<void(SceneContext&)> duringTick;
};

TEST(CanvasFade, LengthsFourAndMinusFour)
{
    const uint32_t white = PackScreenRgb(255, 255, 255);
    for (int length : {4, -4}) {
        CanvasRig rig(16);
        ASSERT_TRUE(rig.Start());
        FadeWatch watch;
        // The canvas keeps this pointer, and watch is destroyed before rig, so the test sets it
        // back to null before the scope ends.
        rig.Canvas().SetFrameSteps(&watch);
        RenderState& render = rig.Context().render;
        rig.PaintFrame(10);
        // The pixel before any fade, which the reverse fade has to bring back in its last step.
        const uint32_t before = CanvasRig::Pixel(rig.Frame(), 3, 3);
        // As the natives set it: a reverse fade waits one frame.
        watch.duringTick = [&](SceneContext&) {
            render.fadeLength = length;
            render.fadeDelay = length < 0 ? 1 : 0;
            render.fadeType = 0;
            render.fadeColor = white;
        };
        rig.harness.Frame();
        if (length < 0) {
            // The frame that sets the delay does not use it up, so a reverse fade needs one frame
            // more than a forward one before its steps begin.
            EXPECT_EQ(render.fadeDelay, 1);
            rig.harness.Frame();
            // The fade starts in this frame's render with a whole step.
            EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), 3, 3), white);
        }
        // One step a frame. The frame that starts the fade adds no percent to the list: the
        // opening whole step of a reverse fade is drawn without FadeStep, so its list begins at 75
        // and not at 100.
        for (int i = 0; i < 4; ++i)
            rig.harness.Frame();
        // The last step ends the fade by itself: the length goes back to 0 and the captured frame
        // is released.
        EXPECT_EQ(render.fadeLength, 0);
        EXPECT_FALSE(render.capturedFrame);
        const std::vector<int> expected =
            length > 0 ? std::vector<int>{25, 50, 75, 100} : std::vector<int>{75, 50, 25, 0};
        EXPECT_EQ(watch.percents, expected) << length;
        // The last step is all colour, or all picture.
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), 3, 3), length > 0 ? white : before) << length;
        rig.Canvas().SetFrameSteps(nullptr);
    }
}

TEST(CanvasFade, DelayedFadeLeavesThreeFramesUnpresented)
{
    CanvasRig rig(16);
    ASSERT_TRUE(rig.Start());
    FadeWatch watch;
    rig.Canvas().SetFrameSteps(&watch);
    RenderState& render = rig.Context().render;
    watch.duringTick = [&](SceneContext&) {
        render.fadeLength = 4;
        render.fadeDelay = 3;
    };
    std::vector<bool> presented;
    for (int i = 0; i < 5; ++i) {
        // Each turn has its own red, 20, 60, 100, 140 and 180, so a match on the screen means that
        // this turn's frame was presented and not an earlier one.
        const uint32_t colour = PackScreenRgb(40 * i + 20, 0, 0);
        if (watch.percents.empty())
            rig.FillFrame(colour);
        rig.harness.Frame();
        presented.push_back(CanvasRig::Pixel(rig.Screen(), 0, 0) == colour);
    }
    // A delay of 3 holds back turns 0 to 2. Turn 3 is shown as drawn and starts the fade. Turn 4
    // is filled with red 180, but its first step, 25 percent, draws from the captured frame, so
    // that red does not reach the screen.
    EXPECT_EQ(presented, (std::vector<bool>{false, false, false, true, false}));
    EXPECT_EQ(watch.percents, (std::vector<int>{25}));
    rig.Canvas().SetFrameSteps(nullptr);
}

// The parameter is the colour depth. It is part of the golden's file name, since the same drawing
// rounds its colours differently at each depth.
class CanvasGolden : public ::testing::TestWithParam<int> {
protected:
    std::string Name(const std::string& what) const
    {
        return "platform/" + what + "_" + std::to_string(GetParam()) + ".png";
    }
};

TEST_P(CanvasGolden, EveryFadeTypeAtFortyPercent)
{
    CanvasRig rig(GetParam(), "canvas_fade");
    ASSERT_TRUE(rig.Start());
    RenderState& render = rig.Context().render;
    for (int type = 0; type <= 7; ++type) {
        rig.PaintFrame(60);
        render.fadeType = type;
        render.fadeColor = PackScreenRgb(250, 200, 40);
        render.fadeLength = 5;
        // Dropped on each turn so that RenderFrame has to find the image by its name again; type 6
        // is the one checked for it.
        render.fadeImage.reset();
        // A name with a percent sign: it names a file and is never a format.
        render.fadeImageName = "fade%d.png";
        render.fadeDelay = 0;
        // RenderFrame starts the fade and captures the painted frame. The restore and the step
        // below then draw one chosen share from that capture, without running the frames in
        // between.
        rig.Canvas().RenderFrame();
        ASSERT_TRUE(render.capturedFrame) << type;
        if (type == 6) {
            ASSERT_TRUE(render.fadeImage) << "the fade image is found by its own name";
        }
        rig.Canvas().RestoreCapturedFrame();
        // 40 is what step 1 of this fade of five would give: (1 + 1) * 100 / 5.
        rig.Canvas().FadeStep(40);
        const std::string name = type == 7 ? "fade_none" : "fade_type" + std::to_string(type);
        EXPECT_EQ(golden::CompareWithGolden(rig.Frame(), Name(name)), "") << name;
        render.fadeLength = 0;
    }
}

// A machine transition between two pictures over (16, 24) - (160, 184), t fixed by the start.
struct TransitionScene {
    // Puts the canvas in the middle of a transition without the capture handshake: both pictures
    // are supplied and all three flags are set. The rectangle, curve, interval and state go into
    // fields of the machine, so the rig has to be built with the machine package.
    explicit TransitionScene(CanvasRig& rig, int type, int elapsed, int duration = 1000)
        : rig(rig)
    {
        RenderState& render = rig.Context().render;
        render.transitionFrom = rig.Picture(30);
        render.transitionTo = rig.Picture(150);
        render.transitionType = type;
        render.transitionDuration = duration;
        render.transitionActive = render.transitionFromReady = render.transitionToReady = true;
        // The start is set back from the present tick, so 250 of 1000 gives t = 16384. The
        // subtraction is unsigned and may wrap below zero, which TransitionProgress allows for.
        render.transitionStart = rig.Control().GetTickCount() - static_cast<uint32_t>(elapsed);
        CClassVM& vm = rig.Machine();
        const int fields[][2] = {{kFieldTransitionX0, x0}, {kFieldTransitionY0, y0},
                                 {kFieldTransitionX1, x1}, {kFieldTransitionY1, y1},
                                 {kFieldTransitionCurve, 0}, {kFieldTransitionFrameInterval, 70},
                                 {kFieldTransitionState, 1}};
        for (const auto& f : fields)
            vm.SetEngineField(f[0], f[1]);
    }
    CanvasRig& rig;
    // The rectangle is 144 wide and 160 high; x1 and y1 lie just outside it.
    static constexpr int x0 = 16, y0 = 24, x1 = 160, y1 = 184;
};

TEST_P(CanvasGolden, TransitionsAtFixedProgress)
{
    struct Case {
        int type, elapsed;
    } cases[] = {{0, 250}, {8, 300}, {16, 400}, {22, 200}};
    for (const Case& c : cases) {
        // A new rig for each case, so no picture, flag or machine field carries over from the type
        // before.
        CanvasRig rig(GetParam(), CanvasRig::kMachinePackage);
        ASSERT_TRUE(rig.Start());
        // The transition covers only its rectangle, so the rest of the frame is given a known
        // colour for the comparison with the golden.
        rig.FillFrame(0);
        TransitionScene scene(rig, c.type, c.elapsed);
        rig.Canvas().DrawVmTransition();
        const std::string name = "transition" + std::to_string(c.type);
        EXPECT_EQ(golden::CompareWithGolden(rig.Frame(), Name(name)), "") << name;
        // Each elapsed time is short of the 1000 duration, so drawing must not end the transition.
        EXPECT_TRUE(rig.Context().render.transitionActive) << name;
    }
}

// Runs each CanvasGolden test once at 16 and once at 24 bits.
INSTANTIATE_TEST_SUITE_P(Depths, CanvasGolden, ::testing::Values(16, 24));

TEST(CanvasTransition, PushAtHalfTimeShowsTheRightHalfOfAThenTheLeftHalfOfB)
{
    CanvasRig rig(16, CanvasRig::kMachinePackage);
    ASSERT_TRUE(rig.Start());
    TransitionScene scene(rig, 0, 500);
    // These plain pointers stay good through the draw because a transition at half time keeps its
    // pictures; a finished one releases them.
    CImage* a = rig.Context().render.transitionFrom.get();
    CImage* b = rig.Context().render.transitionTo.get();
    // Half of 144 is 72, the distance pushed at t = 32768. Frame column 16 + dx shows column 88 +
    // dx of the first picture, and frame column 88 + dx shows column 16 + dx of the second.
    const int half = (TransitionScene::x1 - TransitionScene::x0) / 2;
    rig.Canvas().DrawVmTransition();
    // The last offset, 71, checks both sides of the seam and the right edge: frame column 87 shows
    // column 159 of the first picture, and frame column 159 shows column 87 of the second.
    for (int dx : {0, 9, half - 1}) {
        const int y = 100;
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), TransitionScene::x0 + dx, y),
                  static_cast<uint32_t>(a->GetPixel(TransitionScene::x0 + half + dx, y)))
            << dx;
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), TransitionScene::x0 + half + dx, y),
                  static_cast<uint32_t>(b->GetPixel(TransitionScene::x0 + dx, y)))
            << dx;
    }
}

TEST(CanvasTransition, CardFlipSwitchesAtHalfTime)
{
    const uint32_t red = PackScreenRgb(255, 0, 0);
    const uint32_t blue = PackScreenRgb(0, 0, 255);
    // The card is edge-on at half time: count the colours it shows around it.
    for (int elapsed : {440, 499, 500, 520, 560}) {
        CanvasRig rig(16, CanvasRig::kMachinePackage);
        ASSERT_TRUE(rig.Start());
        TransitionScene scene(rig, 22, elapsed);
        RenderState& render = rig.Context().render;
        // Replaces the scene's pictures with plain colours, so that each pixel tells which side of
        // the card it came from.
        render.transitionFrom = rig.Solid(red);
        render.transitionTo = rig.Solid(blue);
        rig.Canvas().DrawVmTransition();
        int reds = 0, blues = 0;
        for (int y = TransitionScene::y0; y < TransitionScene::y1; ++y)
            for (int x = TransitionScene::x0; x < TransitionScene::x1; ++x) {
                const uint32_t v = CanvasRig::Pixel(rig.Frame(), x, y);
                reds += v == red;
                blues += v == blue;
            }
        // Red must show up to 499, however narrow the card is by then, and must be gone at 500
        // exactly.
        EXPECT_EQ(reds > 0, elapsed < 500) << elapsed;
        // At 500 the card is edge-on and may cover no pixel at all, so the count of blue is left
        // open there.
        if (elapsed != 500) {
            EXPECT_EQ(blues > 0, elapsed > 500) << elapsed;
        }
    }
}

TEST(CanvasTransition, APassedDurationEndsWithOneFrameOfTheFinalPicture)
{
    // The last two cases have no time elapsed. They end at once because a duration of zero or less
    // counts as full progress.
    struct Case {
        const char* name;
        int elapsed, duration;
    } cases[] = {{"passed", 5000, 1000}, {"duration 0", 0, 0}, {"negative duration", 0, -50}};
    for (const Case& c : cases) {
        CanvasRig rig(16, CanvasRig::kMachinePackage);
        ASSERT_TRUE(rig.Start());
        TransitionScene scene(rig, 0, c.elapsed, c.duration);
        // Read before the frame runs, because that same frame shows the final picture and then
        // releases it.
        const uint32_t last = static_cast<uint32_t>(
            rig.Context().render.transitionTo->GetPixel(TransitionScene::x0 + 5, 50));
        rig.harness.Frame();
        RenderState& render = rig.Context().render;
        EXPECT_EQ(CanvasRig::Pixel(rig.Screen(), TransitionScene::x0 + 5, 50), last) << c.name;
        EXPECT_FALSE(render.transitionFrom || render.transitionTo) << c.name;
        EXPECT_FALSE(render.transitionActive || render.transitionFromReady ||
                     render.transitionToReady)
            << c.name;
        // The state goes back to 0 in the machine's own field, which is where a script can see
        // that the transition is over.
        EXPECT_EQ(rig.Machine().GetEngineField(kFieldTransitionState), 0) << c.name;
        // The 70 that the scene put into the machine's interval field; the end of the transition
        // hands it to the settings as the fixed frame interval.
        EXPECT_EQ(rig.Control().GetSettings()->GetFixedFrameInterval(), 70u) << c.name;
    }
}

TEST(CanvasRender, CaptureRequestDrawsIntoTheFirstImageThenTheSecond)
{
    CanvasRig rig(16, CanvasRig::kMachinePackage);
    ASSERT_TRUE(rig.Start());
    RenderState& render = rig.Context().render;
    // Both images start out black, so the red found at (5, 5) can only have been drawn by the
    // frame.
    render.transitionFrom = rig.Solid(0);
    render.transitionTo = rig.Solid(0);
    render.transitionCapture = true;
    render.letterboxPending = true;
    render.letterboxColor[0] = 255;
    // A border of 10 on one side only; (5, 5) lies within such a strip whether it runs along the
    // left or the top.
    rig.Context().map.borders = {10, 0, 0, 0};
    render.fullRect = {0, 0, CanvasRig::kWidth, CanvasRig::kHeight};
    render.areaWidth = CanvasRig::kWidth;
    render.areaHeight = CanvasRig::kHeight;
    rig.Canvas().RenderFrame();
    EXPECT_TRUE(render.transitionFromReady);
    // The request is used up by the first image. The second RenderFrame fills the other one
    // without a new request, because the first is ready and the second is not.
    EXPECT_FALSE(render.transitionCapture);
    EXPECT_FALSE(render.transitionToReady);
    EXPECT_EQ(rig.Machine().GetEngineField(kFieldTransitionState), 1);
    // The letterbox went into the first image.
    EXPECT_EQ(static_cast<uint32_t>(render.transitionFrom->GetPixel(5, 5)), PackScreenRgb(255, 0, 0));
    rig.Canvas().RenderFrame();
    EXPECT_TRUE(render.transitionToReady);
}

TEST(CanvasRender, ScreenshotKeepsThePartOfItsRectangleInsideTheTarget)
{
    struct Case {
        const char* name;
        int32_t rect[4];
        int width, height;  // 0: no image
    } cases[] = {
        {"inside", {10, 20, 30, 40}, 30, 40},
        {"over the corner", {150, 190, 100, 100}, 26, 18},
        {"negative origin", {-5, -8, 20, 20}, 15, 12},
        {"outside", {200, 0, 10, 10}, 0, 0},
        {"empty", {10, 10, 0, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        CanvasRig rig(16);
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        // Three slots, so slot 2 is the last valid one.
        context.imageSlots.Reset(3);
        RenderState& render = context.render;
        render.screenshotPending = true;
        render.screenshotSlot = 2;
        for (int i = 0; i < 4; ++i)
            render.screenshotRect[i] = c.rect[i];
        rig.PaintFrame(90);
        rig.Canvas().RenderFrame();
        // The request is cleared even when the rectangle leaves nothing to copy; otherwise it
        // would be tried again on the next frame.
        EXPECT_FALSE(render.screenshotPending) << c.name;
        CImage* shot = context.imageSlots.Image(2);
        if (c.width == 0) {
            // An empty slot and an image without pixels both count as no screenshot.
            EXPECT_TRUE(shot == nullptr || !shot->IsLoaded()) << c.name;
            continue;
        }
        ASSERT_NE(shot, nullptr) << c.name;
        EXPECT_EQ(shot->GetWidth(), c.width) << c.name;
        EXPECT_EQ(shot->GetHeight(), c.height) << c.name;
        // The cut-off part is dropped and not left blank: pixel (0, 0) of the image is the first
        // one inside the frame, so the origin (-5, -8) becomes (0, 0).
        const int x = std::max(c.rect[0], 0);
        const int y = std::max(c.rect[1], 0);
        EXPECT_EQ(static_cast<uint32_t>(shot->GetPixel(0, 0)), CanvasRig::Pixel(rig.Frame(), x, y))
            << c.name;
    }
}

TEST(CanvasRender, RestoreCopiesTheCapturedFrameBack)
{
    for (int depth : {16, 24}) {
        CanvasRig rig(depth);
        ASSERT_TRUE(rig.Start());
        rig.PaintFrame(77);
        rig.Canvas().CaptureFrame();
        const std::vector<uint8_t> before = golden::SurfaceToRgb(rig.Frame());
        // Wipes the frame, so a restore that did nothing would fail the comparison.
        rig.FillFrame(0);
        rig.Canvas().RestoreCapturedFrame();
        EXPECT_EQ(golden::SurfaceToRgb(rig.Frame()), before) << depth;
    }
}

// The engine's fade frame (one pass for the whole-frame blend) draws what the captured frame
// restored and then the fade step draw, for every type, share and depth; without a captured
// frame it captures one first, as the restore does.
TEST(CanvasRender, FadeFrameMatchesRestoreThenStep)
{
    for (int depth : {16, 24}) {
        CanvasRig rig(depth);
        ASSERT_TRUE(rig.Start());
        RenderState& render = rig.Context().render;
        for (int type = 0; type <= 7; ++type)
            for (int percent : {0, 1, 40, 99, 100}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " type " << type << " percent " << percent);
                render.fadeType = type;
                render.fadeColor = PackScreenRgb(250, 200, 40);
                rig.PaintFrame(77);
                rig.Canvas().CaptureFrame();
                rig.FillFrame(0);
                rig.Canvas().RestoreCapturedFrame();
                rig.Canvas().FadeStep(percent);
                const std::vector<uint8_t> twoSteps = golden::SurfaceToRgb(rig.Frame());
                // Wiped again, so that FadeFrame has to draw from the captured frame and cannot
                // pass on what the two steps left behind.
                rig.FillFrame(0);
                rig.Canvas().FadeFrame(percent);
                EXPECT_EQ(golden::SurfaceToRgb(rig.Frame()), twoSteps);
                // The case without a captured frame is tried at one type and share for each depth.
                // The picture is painted with 20 rather than 77, so a capture left from before
                // would show up as a difference.
                if (type == 0 && percent == 40) {
                    render.capturedFrame.reset();
                    rig.PaintFrame(20);
                    rig.Canvas().CaptureFrame();
                    rig.Canvas().FadeStep(percent);
                    const std::vector<uint8_t> fresh = golden::SurfaceToRgb(rig.Frame());
                    // Dropped once more: this time FadeFrame itself has to capture the newly
                    // painted frame before it blends.
                    render.capturedFrame.reset();
                    rig.PaintFrame(20);
                    rig.Canvas().FadeFrame(percent);
                    EXPECT_EQ(golden::SurfaceToRgb(rig.Frame()), fresh);
                }
            }
    }
}

}  // namespace
