/*
 * Supplies construction, release of the owned images and light map, bounds-checked access to the
 * light colour table, and the start values of a run.
 */
#include "graphics/render_state.h"

#include "core/memory.h"
#include "graphics/image.h"

RenderState::RenderState() = default;

RenderState::~RenderState()
{
    transitionFrom.reset();
    transitionTo.reset();
    FreeBlock(lightMap);
}

const int8_t* RenderState::LightColorTable() const
{
    constexpr int64_t kBytes = 3 * 256;
    // The 64-bit sum cannot wrap for a large offset; with 1000 bytes of code, 232 is the last
    // offset that leaves room for 768 bytes.
    if (lightPaletteCode == nullptr || lightPaletteOffset < 0 ||
        int64_t{lightPaletteOffset} + kBytes > lightPaletteCode->GetLength())
        return nullptr;
    return reinterpret_cast<const int8_t*>(lightPaletteCode->GetData() + lightPaletteOffset);
}

// Frame geometry, clips, light state and the shape tables keep their values here. A newly built
// record differs: its transition duration and blend weights are 0.
void RenderState::Reset()
{
    transitionCapture = false;
    transitionActive = false;
    transitionDuration = 300;
    transitionType = 0;
    transitionFrom.reset();
    transitionTo.reset();
    transitionToReady = false;
    transitionFromReady = false;
    transitionStart = 0;
    fadeLength = 0;
    fadeStep = 0;
    fadeDelay = 0;
    fadeType = 0;
    fadeColor = 0;
    fadeImageName = CString8();
    fadeImage.reset();
    capturedFrame.reset();
    letterboxPending = false;
    letterboxColor[0] = letterboxColor[1] = letterboxColor[2] = 0;
    screenshotPending = false;
    screenshotSlot = 0;
    for (int32_t& v : screenshotRect)
        v = 0;
    rotationDirection = 1;
    for (int16_t& w : blendWeights)
        w = 128;
    blendOn = false;
}
