#include "graphics/render_state.h"

#include "core/memory.h"
#include "graphics/image.h"

RenderState::RenderState() = default;

RenderState::~RenderState()
{
    transitionFrom.reset();
    transitionTo.reset();
    FreeBlock(lightMap);
    FreeBlock(lightColorTable);
}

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
    fadeLength = 0;
    fadeDelay = 0;
    rotationDirection = 1;
    for (int16_t& w : blendWeights)
        w = 128;
    blendOn = false;
}
