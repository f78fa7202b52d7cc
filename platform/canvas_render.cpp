// The drawing half of a frame: letterbox, level, screenshot, the start of a fade, and the
// presentation; the fade's steps over a captured frame; the machine's transitions between two
// full-frame images.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/log.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/kernels_blended.h"
#include "graphics/kernels_primitive.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "platform/game_canvas.h"
#include "scene/level.h"
#include "scene/package_mistakes.h"
#include "scene/script_engine.h"

namespace {

// Composes frames into the display's frame surface, and fades or blends them from stored copies.
// RenderFrame draws a frame, diverting it into one of two images while a transition collects its
// start and end pictures; DrawVmTransition then mixes those images by a progress from 0 to 65536
// and frees them at the end. A starting fade captures the finished frame, and FadeFrame works from
// that copy, so that steps do not pile up on each other. The parts share their state through the
// context's RenderState, where flags such as letterboxPending are cleared once served.
constexpr int32_t kOne = 65536;
constexpr uint32_t kBlack = 0;

// (x, y, w, h) cut to (cx, cy, cw, ch); false when nothing is left.
bool Intersect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t cx, int32_t cy,
               int32_t cw, int32_t ch)
{
    // Edges are compared in 64 bits, so x + w near the 32-bit limit does not wrap. The arguments
    // change only on success: x -10, w 30 against 0..20 becomes x 0, w 20, while an empty result
    // leaves them as they were.
    const int64_t left = std::max<int64_t>(x, cx);
    const int64_t top = std::max<int64_t>(y, cy);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, static_cast<int64_t>(cx) + cw);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, static_cast<int64_t>(cy) + ch);
    if (right <= left || bottom <= top)
        return false;
    x = static_cast<int32_t>(left);
    y = static_cast<int32_t>(top);
    w = static_cast<int32_t>(right - left);
    h = static_cast<int32_t>(bottom - top);
    return true;
}

// (a * b) >> 16 without overflow for any 32-bit a and b.
int32_t Scale16(int32_t a, int32_t b)
{
    // The shift rounds towards minus infinity for negative products. With b as a length, a = 32768
    // gives half: 240 becomes 120.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// The image drawn shifted by (dx, dy), showing only what falls inside (cx, cy, cw, ch) and the
// display clip.
void DrawShifted(CGraphics& g, CImage* image, int32_t dx, int32_t dy, int32_t cx, int32_t cy,
                 int32_t cw, int32_t ch, int32_t width, int32_t height)
{
    // The window is cut to the frame before the clip is set, so an early return leaves the clip
    // alone. After drawing, the clip becomes the full frame, not whatever the caller had before.
    if (image == nullptr || !Intersect(cx, cy, cw, ch, 0, 0, width, height))
        return;
    g.SetClip(cx, cy, cw, ch);
    g.DrawImage(image, dx, dy, 0);
    g.SetClip(0, 0, width, height);
}

// The part of the frame a transition plays in, in pixels. DrawVmTransition derives the size from
// two corners, so the far corner is exclusive.
struct TransitionRect {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Types 0 to 3 move both images together, b following a edge to edge. Types 4 to 7 leave a in
// place and slide b over it.
void DrawPushOrSlide(CGraphics& g, int32_t type, CImage* a, CImage* b, const TransitionRect& r,
                     int32_t e, int32_t width, int32_t height)
{
    // The distance travelled so far. Type 0 with x0 0, width 240 and e 32768: ew is 120, so a
    // starts at -120 and b at 120; at e 65536 b fills the rectangle exactly.
    const int32_t ew = Scale16(e, r.w);
    const int32_t eh = Scale16(e, r.h);
    int32_t ax = r.x0, ay = r.y0, bx = r.x0, by = r.y0;
    switch (type) {
    case 0: ax = r.x0 - ew; bx = ax + r.w; break;
    case 1: ax = r.x0 + ew; bx = ax - r.w; break;
    case 2: ay = r.y0 + eh; by = ay - r.h; break;
    case 3: ay = r.y0 - eh; by = ay + r.h; break;
    case 4: bx = r.x0 - ew + r.w; break;
    case 5: bx = r.x0 + ew - r.w; break;
    case 6: by = r.y0 + eh - r.h; break;
    default: by = r.y0 - eh + r.h; break;
    }
    // Black goes down first, so that a missing image shows as black and not as leftovers of the
    // previous frame.
    g.SetNativeColor(kBlack);
    g.FillRect(r.x0, r.y0, r.w, r.h);
    // The order matters for types 4 to 7: b is drawn second and covers the resting a.
    for (int i = 0; i < 2; ++i) {
        const int32_t x = i == 0 ? ax : bx;
        const int32_t y = i == 0 ? ay : by;
        int32_t cx = x, cy = y, cw = r.w, ch = r.h;
        if (!Intersect(cx, cy, cw, ch, r.x0, r.y0, r.w, r.h))
            continue;
        // The images are full frames, so the wanted position is turned into a shift from the
        // rectangle's own place. An image at rest has shift 0 and shows its pixels where they were
        // captured.
        DrawShifted(g, i == 0 ? a : b, x - r.x0, y - r.y0, cx, cy, cw, ch, width, height);
    }
}

// Both images turn about the middle of one side of the rectangle, with b a fixed 1800 behind a. At
// e 65536 a has reached 1800 and b stands at angle 0, its normal position.
void DrawTurn(CGraphics& g, int32_t type, CImage* a, CImage* b, const TransitionRect& r,
              int32_t e, int32_t width, int32_t height)
{
    int32_t angle = static_cast<int32_t>(static_cast<int64_t>(e) * 1800 / kOne);
    // Types 12 to 15 use the same four pivots as 8 to 11 and turn the other way.
    if (type >= 12)
        angle = -angle;
    // The pivot relative to the rectangle: middle of the right, left, top or bottom side, in case
    // order.
    int32_t px = 0, py = 0;
    switch ((type - 8) % 4) {
    case 0: px = r.w; py = r.h / 2; break;
    case 1: px = 0; py = r.h / 2; break;
    case 2: px = r.w / 2; py = 0; break;
    default: px = r.w / 2; py = r.h; break;
    }
    // Drawn over the full frame so that the area outside the rectangle already shows the new
    // picture; the inside is blackened below.
    if (b != nullptr)
        g.DrawImage(b, 0, 0, 0);
    int32_t cx = r.x0, cy = r.y0, cw = r.w, ch = r.h;
    if (!Intersect(cx, cy, cw, ch, 0, 0, width, height))
        return;
    // The clip keeps the corners of the turning images from spilling over the area around the
    // rectangle.
    g.SetClip(cx, cy, cw, ch);
    g.SetNativeColor(kBlack);
    g.FillRect(r.x0, r.y0, r.w, r.h);
    if (a != nullptr)
        g.DrawImageTransformed(a, r.x0 + px, r.y0 + py, r.x0, r.y0, r.w, r.h, angle, 100, 100, px,
                               py, 0);
    if (b != nullptr)
        g.DrawImageTransformed(b, r.x0 + px, r.y0 + py, r.x0, r.y0, r.w, r.h, angle - 1800, 100,
                               100, px, py, 0);
    g.SetClip(0, 0, width, height);
}

// The image drawn first is the resting background and the other moves over it: a parts to reveal b
// (16, 17), b closes in over a (18, 19), b grows (20), a shrinks (21). Type 22 turns one image at
// a time over black.
void DrawSplitOrScale(CGraphics& g, int32_t type, CImage* a, CImage* b, const TransitionRect& r,
                      int32_t e, int32_t width, int32_t height)
{
    const bool vertical = type == 17 || type == 19;
    const int32_t size = vertical ? r.h : r.w;
    // Rounded down, so with an odd size the second half is a pixel longer: size 5 splits into 2
    // and 3.
    const int32_t half = size / 2;
    const int32_t d = Scale16(e, half);
    // One half of an image along the split axis: shifted by `shift`, shown from `from` for
    // `length` pixels (relative to the rectangle's start).
    auto half_part = [&](CImage* image, int32_t shift, int32_t from, int32_t length) {
        // A half that has not yet come in, or has fully left, has no pixels to show.
        if (length <= 0)
            return;
        if (vertical)
            DrawShifted(g, image, 0, shift, r.x0, r.y0 + from, r.w, length, width, height);
        else
            DrawShifted(g, image, shift, 0, r.x0 + from, r.y0, length, r.h, width, height);
    };
    // Truncated to whole percent, so the first moments give 0: e 655 is 0, e 656 is 1. The scaling
    // cases skip the draw when the size would be 0 percent.
    const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(e) * 100 / kOne);
    switch (type) {
    case 16:
    case 17:
        if (b != nullptr)
            g.DrawImage(b, 0, 0, 0);
        // Size 240 with d 30: the first half shows at 0 to 89, the second at 150 to 239, and b
        // appears in the gap of 60 between them.
        half_part(a, -d, 0, half - d);
        half_part(a, d, half + d, size - half - d);
        break;
    case 18:
    case 19:
        if (a != nullptr)
            g.DrawImage(a, 0, 0, 0);
        // Size 240 with d 30: b's columns 90 to 119 show at 0 to 29 and its columns 120 to 149 at
        // 210 to 239. The inner edges lead, and at d 120 both shifts are 0 and the halves meet.
        half_part(b, d - half, 0, d);
        half_part(b, half - d, 2 * half - d, size - 2 * half + d);
        break;
    case 20:
        if (a != nullptr)
            g.DrawImage(a, 0, 0, 0);
        if (b != nullptr && percent > 0)
            g.DrawImageTransformed(b, r.x0 + r.w / 2, r.y0 + r.h / 2, r.x0, r.y0, r.w, r.h, 0,
                                   percent, percent, r.w / 2, r.h / 2, 0);
        break;
    case 21:
        if (b != nullptr)
            g.DrawImage(b, 0, 0, 0);
        if (a != nullptr && percent < 100)
            g.DrawImageTransformed(a, r.x0 + r.w / 2, r.y0 + r.h / 2, r.x0, r.y0, r.w, r.h, 0,
                                   100 - percent, 100 - percent, r.w / 2, r.h / 2, 0);
        break;
    case 22: {
        if (b != nullptr)
            g.DrawImage(b, 0, 0, 0);
        g.SetNativeColor(kBlack);
        g.FillRect(r.x0, r.y0, r.w, r.h);
        const int32_t angle = static_cast<int32_t>(static_cast<int64_t>(e) * 3600 / kOne);
        // The images swap at half the progress, where the angle is 1800 of its 3600.
        CImage* shown = percent < 50 ? a : b;
        if (shown != nullptr)
            g.DrawImageCardFlip(shown, r.x0 + r.w / 2, r.y0 + r.h / 2, r.x0, r.y0, r.w, r.h,
                                angle);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// The sign of length gives the direction. Length 10 runs from 10 at step 0 to 100 at step 9;
// length -10 runs from 90 down to 0. The result is not limited here: FadeShare clamps it when a
// step is drawn.
int32_t FadePercent(int32_t step, int32_t length)
{
    // Taken in 64 bits because INT32_MIN has no positive 32-bit counterpart. A length of 0 counts
    // as complete, which also keeps the division below valid.
    const int64_t n = std::llabs(static_cast<int64_t>(length));
    if (n == 0)
        return 100;
    const int64_t up = (static_cast<int64_t>(step) + 1) * 100 / n;
    return static_cast<int32_t>(length < 0 ? 100 - up : up);
}

int32_t TransitionProgress(uint32_t now, uint32_t start, int32_t duration)
{
    if (duration <= 0)
        return kOne;
    // The subtraction must stay in 32 unsigned bits before it is widened, so that a tick counter
    // that wrapped still gives the true distance: start 0xFFFFFFF0 and now 0x10 give 32.
    const uint64_t elapsed = static_cast<uint32_t>(now - start);
    // The product needs 64 bits once 65536 ticks have passed. With duration 400, 100 elapsed ticks
    // give 16384, a quarter.
    const uint64_t t = elapsed * kOne / static_cast<uint64_t>(duration);
    return t >= static_cast<uint64_t>(kOne) ? kOne : static_cast<int32_t>(t);
}

namespace {

// Frames of a command-script module drawn with no camera placed before the run tells it: a
// second at the usual 40 ms, so that a module that places its camera a few frames in is not told.
constexpr int32_t kUndrawnFramesTold = 25;

}  // namespace

// A command-script module draws nothing of its level, its map or its objects' drawing, until a
// camera command places the camera: a module that never runs one shows a black frame, told once.
void CGameCanvas::NoteUndrawnLevel(EngineContext& context)
{
    if (context.conventions.codeOverModules || !context.run.levelPresent)
        return;
    // Tested for equality, so later frames count on without telling again. RenderFrame zeroes the
    // count whenever it draws the level.
    if (++context.run.undrawnFrames == kUndrawnFramesTold)
        TellMistake(context, PackageMistake::kCameraNeverPlaced,
                    "the level has not been drawn for %d frames: since the module loaded no camera command "
                    "(camera_jump_cell, camera_jump_grid, camera_target, camera_target_cell, camera_to_object) has "
                    "run, and until one does neither the map nor what the objects draw is shown; place the camera "
                    "after each load_module",
                    kUndrawnFramesTold);
}

void CGameCanvas::RenderFrame()
{
    EngineContext* context = owner_->GetContext();
    RenderState& render = context->render;
    CDisplay* display = owner_->GetDisplay();
    Surface* frame = display->GetFrameSurface();
    if (frame == nullptr)
        return;
    CGraphics frameGraphics(frame);
    CGraphics* graphics = &frameGraphics;
    // While transitionFrom exists, the frame is drawn into an image. The capture flag sends one
    // frame to transitionFrom and is cleared at once; later frames go to transitionTo if there is
    // one.
    if (render.transitionFrom) {
        if (render.transitionCapture) {
            graphics = render.transitionFrom->GetGraphics();
            render.transitionFromReady = true;
            render.transitionCapture = false;
            context->scriptEngine->TransitionCaptured();
        } else if (render.transitionTo) {
            graphics = render.transitionTo->GetGraphics();
            render.transitionToReady = true;
        }
        // An image without a drawing context falls back to the display frame, so graphics is never
        // null below.
        if (graphics == nullptr)
            graphics = &frameGraphics;
    }

    FrameStats* stats = owner_->GetFrameStats();
    stats->StartRenderTimer();

    if (render.letterboxPending) {
        const ViewBorders& b = context->map.borders;
        const int32_t left = render.fullRect.x;
        const int32_t top = render.fullRect.y;
        const int32_t w = render.areaWidth;
        const int32_t h = render.areaHeight;
        // The clip is needed because the strips are longer than the area: with top 20 and h 320
        // the side strips would reach 20 rows past the bottom. The overlaps share one colour.
        graphics->SetClip(left, top, w, h);
        graphics->SetColor(render.letterboxColor[0], render.letterboxColor[1],
                           render.letterboxColor[2]);
        graphics->FillRect(left, top, w, b.top);
        graphics->FillRect(left, top + b.top, b.left, h);
        graphics->FillRect(left + w - b.right, top + b.top, b.right, h);
        graphics->FillRect(left + b.left, top + h - b.bottom, w, b.bottom);
        render.letterboxPending = false;
    }

    if (context->run.levelDrawable && !TaskHoldsRender(context->task)) {
        context->run.undrawnFrames = 0;
        context->level.Draw(graphics);
    } else {
        // Frames passed while a task is pending neither count as undrawn nor reset the count.
        if (!context->task.pending)
            NoteUndrawnLevel(*context);
        context->background.forceRedraw = true;
        context->backgroundBuffer.Update();
    }

    if (render.screenshotPending) {
        // Cleared before the checks, so a request with a bad slot or a rectangle wholly outside is
        // dropped instead of tried again next frame. The picture is taken from the current target,
        // which may be a transition image, and before any fade colour is laid on.
        render.screenshotPending = false;
        const int32_t slot = render.screenshotSlot;
        Surface* target = graphics->GetTarget();
        int32_t x = render.screenshotRect[0], y = render.screenshotRect[1];
        int32_t w = render.screenshotRect[2], h = render.screenshotRect[3];
        // A rectangle reaching out of the target keeps only the part inside it.
        if (target != nullptr && context->imageSlots.Valid(slot) &&
            Intersect(x, y, w, h, 0, 0, target->width, target->height))
            context->imageSlots.ImageOrNew(slot, 16).CreateFromSurface(*target, x, y, w, h, false);
    }

    // The capture comes after letterbox and level, so the copy holds the complete picture that the
    // fade steps start from.
    if (render.fadeLength != 0 && render.fadeDelay == 0) {
        context->backgroundBuffer.Release();
        CaptureFrame();
        // Loaded once and then kept. If loading fails the image stays null, and FadeStep blends
        // the upper half instead.
        if (!render.fadeImage && !render.fadeImageName.IsEmpty()) {
            auto image = std::make_unique<CImage>(owner_, 0);
            // The name comes from the package: it is a file name, never a format.
            const CString8 path = owner_->MakePath("%s", render.fadeImageName.CStr());
            if (image->LoadFromFile(path.CStr(), true, kImageTypeUnknown))
                render.fadeImage = std::move(image);
        }
        // A negative length fades from the colour back to the picture, so the first presentation
        // must already be fully covered; otherwise the bare frame would flash up.
        if (render.fadeLength < 0)
            FadeStep(100);
    }

    // With a fade set and its delay not yet 0, this frame is drawn but not presented here.
    if (render.fadeLength == 0 || render.fadeDelay == 0)
        display->PresentWithTint();
    stats->StopRenderTimer();
}

void CGameCanvas::CaptureFrame()
{
    RenderState& render = owner_->GetContext()->render;
    // The old copy goes first and the new one is stored only when complete, so a failure on the
    // way leaves null, never a stale or half-filled frame.
    render.capturedFrame.reset();
    CDisplay* display = owner_->GetDisplay();
    Surface* frame = display->GetFrameSurface();
    if (frame == nullptr)
        return;
    auto image = std::make_unique<CImage>(owner_, 16);
    if (!image->CreateForScreen(frame->width, frame->height, false))
        return;
    Surface* copy = image->GetSurface();
    if (copy == nullptr)
        return;
    BlitKernel(*copy, 0, 0, *frame, 0, 0, frame->width, frame->height, 0);
    render.capturedFrame = std::move(image);
}

void CGameCanvas::RestoreCapturedFrame()
{
    RenderState& render = owner_->GetContext()->render;
    // With no copy yet, the current frame becomes the copy, and restoring it changes nothing this
    // time.
    if (!render.capturedFrame)
        CaptureFrame();
    Surface* frame = owner_->GetDisplay()->GetFrameSurface();
    if (!render.capturedFrame || frame == nullptr)
        return;
    Surface* copy = render.capturedFrame->GetSurface();
    if (copy == nullptr)
        return;
    // A plain memory copy of whole rows, padding included, is valid only when format, size and
    // pitch all agree. Otherwise the blit handles rows separately, over the area both surfaces
    // share.
    if (copy->formatNumber == frame->formatNumber && copy->bitsPerPixel == frame->bitsPerPixel &&
        copy->width == frame->width && copy->height == frame->height && copy->pitch == frame->pitch) {
        std::memcpy(frame->pixels, copy->pixels,
                    static_cast<size_t>(static_cast<int64_t>(frame->pitch) * frame->height));
        return;
    }
    BlitKernel(*frame, 0, 0, *copy, 0, 0, std::min(copy->width, frame->width),
               std::min(copy->height, frame->height), 0);
}

namespace {

// The fade colour's share of a step in 128ths.
int32_t FadeShare(int percent)
{
    // 50 percent gives 64 and 100 gives 128. The clamp keeps both this share and its remainder,
    // 128 - f, from going negative.
    return std::clamp(percent, 0, 100) * 128 / 100;
}

// Three equal pairs of fade colour share and picture share, each adding up to 128: f 32 gives 32
// and 96.
struct FadeWeights {
    explicit FadeWeights(int32_t f)
        : values{static_cast<int16_t>(f), static_cast<int16_t>(128 - f), static_cast<int16_t>(f),
                 static_cast<int16_t>(128 - f), static_cast<int16_t>(f),
                 static_cast<int16_t>(128 - f)}
    {
    }
    int16_t values[6];
};

}  // namespace

void CGameCanvas::FadeFrame(int percent)
{
    RenderState& render = owner_->GetContext()->render;
    Surface* frame = owner_->GetDisplay()->GetFrameSurface();
    Surface* copy = render.capturedFrame ? render.capturedFrame->GetSurface() : nullptr;
    // The whole-frame blend reads every pixel it writes, so it reads them from the captured
    // frame instead of restoring first: one pass over the frame instead of two.
    if (render.fadeType == 0 && frame != nullptr && copy != nullptr && copy->pixels != nullptr &&
        copy->formatNumber == frame->formatNumber && copy->bitsPerPixel == frame->bitsPerPixel &&
        copy->width == frame->width && copy->height == frame->height) {
        // The temporary weights live until the call returns, so passing their array is valid.
        BlendFillFromKernel(*frame, *copy, render.fadeColor, FadeWeights(FadeShare(percent)).values);
        return;
    }
    // The remaining types leave parts of the frame untouched or blend over it, so the captured
    // picture must be back before the step is drawn.
    RestoreCapturedFrame();
    FadeStep(percent);
}

// Paints over whatever the frame holds and restores nothing itself; the caller provides a clean
// picture first.
void CGameCanvas::FadeStep(int percent)
{
    RenderState& render = owner_->GetContext()->render;
    Surface* frame = owner_->GetDisplay()->GetFrameSurface();
    if (frame == nullptr)
        return;
    const int32_t f = FadeShare(percent);
    const int32_t width = frame->width;
    const int32_t height = frame->height;
    // How far the bars reach in from each side: width 240 with f 64 gives 60, and with f 128 gives
    // 120, where the two meet.
    const int32_t a = (width / 2) * f / 128;
    const int32_t b = (height / 2) * f / 128;
    CGraphics g(frame);
    g.SetClip(0, 0, width, height);
    g.SetNativeColor(render.fadeColor);
    const FadeWeights fadeWeights(f);
    const int16_t* weights = fadeWeights.values;
    switch (render.fadeType) {
    case 0:
        g.FillRectBlended(0, 0, width, height, weights);
        break;
    case 1:
        g.FillRect(0, 0, a, height);
        g.FillRect(width - a, 0, a, height);
        break;
    case 2:
    case 3:
        g.FillRect(0, 0, width, b);
        g.FillRect(0, height - b, width, b);
        if (render.fadeType == 3) {
            // The side bars start below the top band and run to the bottom edge, overlapping the
            // bottom band in the same colour.
            g.FillRect(0, b, a, height - b);
            g.FillRect(width - a, b, a, height - b);
        }
        break;
    case 4:
    case 5: {
        // Type 4 has the fade colour at the outer edges and black towards the middle, type 5 the
        // reverse. The second band swaps the two colours so that it mirrors the first.
        const bool colourOutside = render.fadeType == 4;
        const uint32_t edge = render.fadeColor;
        if (b > 0) {
            GradientFillKernel(g.GetFormat(), *frame, 0, 0, width, b, colourOutside ? edge : kBlack,
                               colourOutside ? kBlack : edge);
            GradientFillKernel(g.GetFormat(), *frame, 0, height - b, width, b,
                               colourOutside ? kBlack : edge, colourOutside ? edge : kBlack);
        }
        break;
    }
    case 6:
        if (render.fadeImage && render.fadeImage->IsLoaded()) {
            const int32_t shown = width * f / 128;
            // A positive length brings the image in from the left with its right edge at shown; a
            // negative one moves its left edge off to the right as shown falls. Frame and image
            // 240 wide with f 64: x is -120 or 120.
            const int32_t x = render.fadeLength < 0 ? width - shown
                                                    : shown - render.fadeImage->GetWidth();
            g.DrawImage(render.fadeImage.get(), x, 0, 0);
        } else {
            g.FillRectBlended(0, 0, width, height / 2, weights);
        }
        // Drawn after the image, so any part of it reaching into the lower half is blended over as
        // well.
        g.FillRectBlended(0, height / 2, width, height / 2, weights);
        break;
    default:
        break;
    }
}

void CGameCanvas::DrawVmTransition()
{
    EngineContext* context = owner_->GetContext();
    RenderState& render = context->render;
    FrameStats* stats = owner_->GetFrameStats();
    stats->BeginFrame();
    stats->StartRenderTimer();

    const uint32_t now = owner_->GetTickCount();
    // Start 0 means not yet started, so progress is measured from the first call here, not from
    // when the transition was requested. Should the tick count itself be 0, the next call sets the
    // start again.
    if (render.transitionStart == 0)
        render.transitionStart = now;
    const int32_t t = TransitionProgress(now, render.transitionStart, render.transitionDuration);

    ScriptEngine& engine = *context->scriptEngine;
    const TransitionShape shape = engine.Transition();
    TransitionRect r;
    r.x0 = shape.x0;
    r.y0 = shape.y0;
    r.w = shape.x1 - r.x0;
    r.h = shape.y1 - r.y0;
    // The curve shapes only the movement. The end is decided by t below, so the curve's values
    // cannot prolong or cut short the transition.
    const int32_t e = engine.EaseTransition(shape.curve, t);

    CDisplay* display = owner_->GetDisplay();
    if (Surface* frame = display->GetFrameSurface()) {
        CGraphics g(frame);
        const int32_t width = frame->width;
        const int32_t height = frame->height;
        g.SetClip(0, 0, width, height);
        CImage* a = render.transitionFrom.get();
        CImage* b = render.transitionTo.get();
        // A type outside 0 to 22 draws nothing, yet the transition still runs its time and ends
        // normally.
        const int32_t type = render.transitionType;
        if (type >= 0 && type <= 7)
            DrawPushOrSlide(g, type, a, b, r, e, width, height);
        else if (type >= 8 && type <= 15)
            DrawTurn(g, type, a, b, r, e, width, height);
        else if (type >= 16 && type <= 22)
            DrawSplitOrScale(g, type, a, b, r, e, width, height);
    }

    // The last state has been drawn by now, so the images can go. Zeroing the start lets the next
    // transition take its own start time.
    if (t >= kOne) {
        render.transitionFrom.reset();
        render.transitionTo.reset();
        render.transitionActive = false;
        render.transitionFromReady = false;
        render.transitionToReady = false;
        render.transitionStart = 0;
        int32_t frameInterval = 0;
        // The frame interval is changed only when the engine answers true; otherwise the current
        // setting stays.
        if (engine.EndTransition(frameInterval))
            owner_->GetSettings()->SetFixedFrameInterval(static_cast<uint32_t>(frameInterval));
    }

    display->PresentWithTint();
    stats->StopRenderTimer();
    stats->EndFrame();
}
