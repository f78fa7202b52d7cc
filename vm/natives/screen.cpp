// Image drawing, the render target, the screen-area table, screen fades and vibration.

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/device_host.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {

// Handles the script's image, render-target, screen-area, fade and vibration calls. Handlers pop
// their arguments from the thread first, so the stack stays balanced even when there is no scene
// to act on. Image drawing and target switches become draw-list records, played later in the order
// they were made, while screen areas and fades are written straight into the scene's render state.
// ScreenArea guards the area table for both its writer and its readers, and StartFade fills the
// fade state for both fade directions.
constexpr size_t kScreenAreas = 2;

// How far an anchor moves a box of size s: 1 by half (rounded down), 2 by the whole.
int32_t AnchorShift(int32_t anchor, int32_t size)
{
    // The shift rounds down, also below zero: a size of 7 gives 3, and -7 gives -4.
    if (anchor == 1)
        return size >> 1;
    if (anchor == 2)
        return size;
    // Any other anchor, 0 included, leaves the box starting at the given point.
    return 0;
}

bool DrawImage(CVMThread& t)
{
    const auto [image, x, y, hAnchor, vAnchor] = PopArguments<5>(t);
    t.DrawImageSlot(Field(t, image, kFieldImageHandle), x, y, hAnchor, vAnchor);
    return false;
}

// Cuts a region out of an image by clipping: the clip is narrowed to the w by h box and the whole
// image is drawn shifted, so that its source corner falls on the box's corner. With x 100, hAnchor
// 1, w 40 and sourceX 16, left is 80 and the image is drawn at 64, which puts its column 16 at 80.
bool DrawImageRegion(CVMThread& t)
{
    const auto [image, x, y, sourceX, sourceY, w, h, hAnchor, vAnchor] = PopArguments<9>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    // The anchors work on the region's size, not the image's, so they are resolved here and
    // DrawImageSlot gets 0, 0.
    const int32_t left = Sub(x, AnchorShift(hAnchor, w));
    const int32_t top = Sub(y, AnchorShift(vAnchor, h));
    CDrawList& list = scene->drawList;
    // The clip commands go in also for an empty slot, so that saves and restores pair up.
    list.RecordClipSave(1);
    list.RecordShape(World(t), drawop::kIntersectClip, left, top, w, h);
    t.DrawImageSlot(Field(t, image, kFieldImageHandle), Sub(left, sourceX), Sub(top, sourceY), 0, 0);
    list.RecordClipSave(0);
    return false;
}

bool DrawImageTransformed(CVMThread& t)
{
    const auto [image, x, y, angle, scaleX, scaleY, anchorX, anchorY] = PopArguments<8>(t);
    SceneContext* scene = t.Machine().Scene();
    const int32_t handle = Field(t, image, kFieldImageHandle);
    // The slot is tested at call time, so an empty one leaves no record at all.
    if (!scene || !t.ImageSlot(handle))
        return false;
    scene->drawList.RecordImageTransformed(World(t), handle, x, y, angle, scaleX, scaleY,
                                           anchorX, anchorY);
    return false;
}

// Image 0 selects the frame, recorded as handle -1. The script's screen size fields change at
// once, but the switch itself is a record that takes effect in its place among the draws. An empty
// slot returns before either is touched, so size and target stay in step.
bool SetRenderTarget(CVMThread& t)
{
    const auto [image] = PopArguments<1>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    CClassVM& vm = t.Machine();
    int32_t handle = -1;
    if (image == 0) {
        vm.SetEngineField(kFieldScreenWidth, scene->render.frameWidth);
        vm.SetEngineField(kFieldScreenHeight, scene->render.frameHeight);
    } else {
        handle = Field(t, image, kFieldImageHandle);
        CImage* target = t.ImageSlot(handle);
        if (!target)
            return false;
        vm.SetEngineField(kFieldScreenWidth, target->GetWidth());
        vm.SetEngineField(kFieldScreenHeight, target->GetHeight());
    }
    scene->drawList.RecordTarget(handle);
    return false;
}

// Gives a pointer into render.frameRects itself, so SetScreenArea writes through it. It is null
// without a scene, or for an index that is negative, above 1 or past the table's end.
FrameRect* ScreenArea(CVMThread& t, int32_t index)
{
    SceneContext* scene = t.Machine().Scene();
    if (!scene || index < 0 || static_cast<size_t>(index) >= kScreenAreas ||
        static_cast<size_t>(index) >= scene->render.frameRects.size())
        return nullptr;
    return &scene->render.frameRects[static_cast<size_t>(index)];
}

bool SetScreenArea(CVMThread& t)
{
    const auto [index, x, y, w, h] = PopArguments<5>(t);
    if (FrameRect* area = ScreenArea(t, index))
        *area = FrameRect{x, y, w, h};
    return false;
}

bool ApplyScreenArea(CVMThread& t)
{
    PopArguments<1>(t);
    return false;
}

// One body serves the four getters, with the field chosen by the template argument. A value is
// pushed in each case, 0 for a bad index, because the script expects a result on its stack.
template <int32_t FrameRect::*Member>
bool GetScreenArea(CVMThread& t)
{
    const auto [index] = PopArguments<1>(t);
    const FrameRect* area = ScreenArea(t, index);
    t.Push(area ? area->*Member : 0);
    return false;
}

void StartFade(RenderState& render, const std::array<int32_t, 5>& a)
{
    const auto [red, green, blue, frames, style] = a;
    // Only the low 8 bits of each part count: 256 becomes 0 and -1 becomes 255.
    render.fadeColor = PackScreenRgb(red & 0xFF, green & 0xFF, blue & 0xFF);
    render.fadeStep = 0;
    render.fadeDelay = 0;
    render.fadeType = style;
    render.fadeLength = frames;
}

bool FadeOut(CVMThread& t)
{
    const auto args = PopArguments<5>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    // The fade is stored on the first call only: the call that resumes after it lets the
    // script go on, and storing the state again would play the same fade twice.
    const auto [red, green, blue, frames, style] = args;
    // The lambda holds references to this function's locals, so it may only run before
    // BlockInNative returns and must not be kept for later.
    return t.BlockInNative(native_id::fadeOut, kFadeOutTask, {red, green, blue, frames, style},
                           [&] { StartFade(scene->render, args); });
}

bool FadeIn(CVMThread& t)
{
    const auto args = PopArguments<5>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    // StartFade has to come first: it stores a positive length and a delay of 0, which the next
    // two assignments replace. A fade of 20 frames ends up with length -20 and delay 1.
    StartFade(scene->render, args);
    // Backwards, and after one more normal frame.
    scene->render.fadeLength = Sub(0, args[3]);
    scene->render.fadeDelay = 1;
    return false;
}

bool SetFadeImage(CVMThread& t)
{
    const auto [name] = PopArguments<1>(t);
    // Only the name is stored here, as text read from the string pool; no image is loaded.
    if (SceneContext* scene = t.Machine().Scene())
        scene->render.fadeImageName = t.PoolStringArgument(name);
    return false;
}

bool Vibrate(CVMThread& t)
{
    const auto [ignored, ms] = PopArguments<2>(t);
    (void)ignored;
    if (SceneContext* scene = t.Machine().Scene())
        scene->services.GetDeviceHost()->Vibrate(ms);
    return false;
}

}  // namespace

CORVELLO_NATIVE(drawImage, DrawImage)
CORVELLO_NATIVE(drawImageRegion, DrawImageRegion)
CORVELLO_NATIVE(drawImageTransformed, DrawImageTransformed)
CORVELLO_NATIVE(setRenderTarget, SetRenderTarget)
CORVELLO_NATIVE(setScreenArea, SetScreenArea)
CORVELLO_NATIVE(applyScreenArea, ApplyScreenArea)
CORVELLO_NATIVE(getScreenAreaX, GetScreenArea<&FrameRect::x>)
CORVELLO_NATIVE(getScreenAreaY, GetScreenArea<&FrameRect::y>)
CORVELLO_NATIVE(getScreenAreaWidth, GetScreenArea<&FrameRect::width>)
CORVELLO_NATIVE(getScreenAreaHeight, GetScreenArea<&FrameRect::height>)
CORVELLO_NATIVE(fadeOut, FadeOut)
CORVELLO_NATIVE(fadeIn, FadeIn)
CORVELLO_NATIVE(setFadeImage, SetFadeImage)
CORVELLO_NATIVE(vibrate, Vibrate)
