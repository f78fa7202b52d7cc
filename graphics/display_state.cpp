// What the display reads of its owner: the settings' flags and the engine context's rotation
// and lighting.
#include "graphics/display.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/engine_settings.h"

DisplayState CDisplay::ReadState() const
{
    DisplayState state;
    if (owner_ == nullptr)
        return state;
    const EngineSettings* settings = owner_->GetSettings();
    state.rotationEnabled = settings->IsRotationEnabled();
    state.zoomed = settings->IsZoomed();
    EngineContext* ctx = owner_->GetContext();
    if (ctx == nullptr)
        return state;
    state.hasContext = true;
    state.rotationDirection = ctx->rotationDirection;
    state.lightMap = ctx->lightMap;
    state.frameWidth = ctx->frameWidth;
    state.frameHeight = ctx->frameHeight;
    state.lightLevel = ctx->lightLevel;
    state.lightMapInUse = ctx->lightMapInUse != 0;
    state.lightColorTable = reinterpret_cast<const int8_t*>(ctx->lightColorTable);
    return state;
}

bool CDisplay::IsZoomed() const
{
    return owner_ != nullptr && owner_->GetSettings()->IsZoomed();
}

void CDisplay::NoteFrameSize()
{
    EngineContext* ctx = owner_ != nullptr ? owner_->GetContext() : nullptr;
    if (ctx == nullptr || frameSurface_ == nullptr)
        return;
    ctx->frameWidth = frameSurface_->width;
    ctx->frameHeight = frameSurface_->height;
}
