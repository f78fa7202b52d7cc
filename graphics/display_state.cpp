// What the display reads of its owner: the settings' flags and the run's rotation and lighting.
#include "core/engine_settings.h"
#include "graphics/display.h"
#include "graphics/graphics_services.h"
#include "graphics/render_state.h"

// Fills the snapshot in stages: without services the defaults stand, and without a render state
// only the settings' two flags are set and hasContext stays false. The light map and colour table
// are passed as pointers, so refilling the map through the snapshot changes the render state's own
// map.
DisplayState CDisplay::ReadState() const
{
    DisplayState state;
    if (services_ == nullptr)
        return state;
    const EngineSettings* settings = services_->GetSettings();
    state.rotationEnabled = settings->IsRotationEnabled();
    state.zoomed = settings->IsZoomed();
    const RenderState* render = services_->GetRenderState();
    if (render == nullptr)
        return state;
    state.hasContext = true;
    state.rotationDirection = render->rotationDirection;
    state.lightMap = render->lightMap;
    state.frameWidth = render->frameWidth;
    state.frameHeight = render->frameHeight;
    state.lightLevel = render->lightLevel;
    state.lightMapInUse = render->lightMapInUse != 0;
    state.lightColorTable = render->LightColorTable();
    return state;
}

bool CDisplay::IsZoomed() const
{
    return services_ != nullptr && services_->GetSettings()->IsZoomed();
}

// ReadState later hands these two values back as the light map's row length and count. They stay
// unchanged if there is no frame surface.
void CDisplay::NoteFrameSize()
{
    RenderState* render = services_ != nullptr ? services_->GetRenderState() : nullptr;
    if (render == nullptr || frameSurface_ == nullptr)
        return;
    render->frameWidth = frameSurface_->width;
    render->frameHeight = frameSurface_->height;
}
