/*
 * Keeps a description of the screen and, when the mode needs one, an off-screen image that frames
 * are drawn into. Init records the screen and then builds that image, drawing goes to whatever
 * GetFrameSurface returns, and PresentWithTint ends the frame by tinting, copying to the screen
 * and rebuilding the image if its orientation no longer fits. The overloads without a state take a
 * fresh snapshot with ReadState and pass it on, so one call works from one consistent set of
 * settings.
 */
#include "graphics/display.h"

#include <algorithm>
#include <cstring>

#include "graphics/blit.h"
#include "graphics/image.h"
#include "graphics/kernels_present.h"
#include "graphics/screen_image.h"
#include "host/frame_buffer.h"
#include "core/shell_ordinals.h"

CDisplay::CDisplay(GraphicsServices* services) : services_(services) {}

// Defined here, where CImage is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete it.
CDisplay::~CDisplay() = default;

bool CDisplay::Init(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                    int32_t bitsPerPixel, int32_t formatNumber, bool create)
{
    screen_ = Surface{};
    screen_.pixels = pixels;
    screen_.width = width;
    screen_.height = height;
    screen_.pitch = pitch;
    screen_.bitsPerPixel = bitsPerPixel;
    screen_.formatNumber = formatNumber;
    // Must come after the screen fields are set, since the frame's size and format are taken from
    // them.
    CreateFrameBuffer(create);
    return true;
}

bool CDisplay::Init(const host::RawFrameBuffer& raw, int32_t formatNumber, bool create)
{
    return Init(raw.pixels, raw.width, raw.height, raw.yStride, raw.bitsPerPixel, formatNumber,
                create);
}

// Before the first engine is built the direction is still 0, so the setting alone decides;
// afterwards direction 0 means an upright frame.
bool CDisplay::RotationApplies(const DisplayState& state)
{
    return state.rotationEnabled && (!state.hasContext || state.rotationDirection != 0);
}

bool CDisplay::CreateFrameBuffer(bool create)
{
    return CreateFrameBuffer(create, ReadState());
}

bool CDisplay::CreateFrameBuffer(bool create, const DisplayState& state)
{
    // frameSurface_ points into the image being freed, so both are cleared together. A surface
    // pointer obtained earlier from GetFrameSurface must not be used after this.
    frameImage_.reset();
    frameSurface_ = nullptr;
    const int32_t w = screen_.width;
    const int32_t h = screen_.height;
    const bool turned = RotationApplies(state);
    int32_t frameW = 0;
    int32_t frameH = 0;
    // The sides swap when turned and are halved when zoomed: a 240 x 320 screen gets a 160 x 120
    // frame with both.
    if (turned) {
        frameW = state.zoomed ? h / 2 : h;
        frameH = state.zoomed ? w / 2 : w;
    } else if (state.zoomed) {
        frameW = w / 2;
        frameH = h / 2;
    } else if (create) {
        frameW = w;
        frameH = h;
    } else {
        // frameTurned_ keeps its old value here; it is compared only while a frame image exists.
        return true;
    }
    frameTurned_ = turned;
    frameImage_.reset(CreateScreenImage(services_, frameW, frameH, screen_.formatNumber));
    // If no image could be made, frameSurface_ stays null and drawing falls back to the screen
    // itself.
    if (frameImage_)
        frameSurface_ = frameImage_->GetSurface();
    return true;
}

Surface* CDisplay::GetFrameSurface()
{
    return frameSurface_ != nullptr ? frameSurface_ : &screen_;
}

int32_t CDisplay::GetWidth()
{
    return GetFrameSurface()->width;
}

int32_t CDisplay::GetHeight()
{
    return GetFrameSurface()->height;
}

int32_t CDisplay::GetBitsPerPixel()
{
    return GetFrameSurface()->bitsPerPixel;
}

void CDisplay::Present()
{
    Present(ReadState());
}

void CDisplay::Present(const DisplayState& state)
{
    // Without a frame buffer the drawing already went to the screen, so there is nothing to copy.
    if (frameSurface_ == nullptr)
        return;
    const Surface& frame = *frameSurface_;
    // Tested before plain doubling because the rotating kernel takes the zoom flag and handles
    // both at once.
    if (state.rotationEnabled && state.rotationDirection != 0) {
        RotateFrameKernel(screen_, frame, state.zoomed, state.rotationDirection);
        return;
    }
    if (state.zoomed) {
        DoubleFrameKernel(screen_, frame);
        return;
    }
    int32_t width = screen_.width;
    int32_t height = screen_.height;
    InputPanelInfo panel;
    panel.size = 48;
    // The copied area shrinks to the visible desktop: if the panel leaves 240 of 320 rows, the
    // lower 80 are not written.
    if (ShellInputPanelInfo(kInputPanelGetInfo, 0, panel, 0) && (panel.flags & kInputPanelShown)) {
        width = panel.visibleDesktop.right - panel.visibleDesktop.left;
        height = panel.visibleDesktop.bottom - panel.visibleDesktop.top;
    }
    // Never past either surface, whatever the panel or a remade frame buffer says.
    width = std::min({width, screen_.width, frame.extentWidth});
    height = std::min({height, screen_.height, frame.extentHeight});
    BlitKernel(screen_, 0, 0, frame, 0, 0, width, height, kFlipNone);
}

void CDisplay::PresentWithTint()
{
    PresentWithTint(ReadState());
}

void CDisplay::PresentWithTint(const DisplayState& state)
{
    Surface* surface = GetFrameSurface();
    if (state.lightMap != nullptr) {
        // At level 128 with nothing painted the tint would change no pixel, so the pass is
        // skipped.
        if (state.lightLevel != 128 || state.lightMapInUse)
            TintFrameKernel(*surface, state.lightMap, state.frameWidth, state.frameHeight,
                            state.lightColorTable);
        // Resets a painted map to the ambient level for the next frame; this has to follow the
        // tint, which reads the painted values.
        if (state.lightMapInUse && state.frameWidth > 0 && state.frameHeight > 0)
            std::memset(state.lightMap, state.lightLevel,
                        static_cast<size_t>(state.frameWidth) * static_cast<size_t>(state.frameHeight));
    }
    if (!frameImage_)
        return;
    Present(state);
    // A script that switches the rotation on or off changes the frame's shape: the next frame is
    // drawn into a buffer of the new shape.
    if (RotationApplies(state) != frameTurned_) {
        // Passing true asks for a screen-sized buffer even when neither rotation nor zoom remains,
        // so presentation goes on through a frame image.
        CreateFrameBuffer(true, state);
        NoteFrameSize();
    }
}
