#include "scene/level.h"

#include "graphics/graphics.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"

void CLevel::Tick()
{
    scene_.services.RunScriptTick();
    // No map is loaded yet, so the camera has nothing to follow.
}

void CLevel::Draw(CGraphics* graphics)
{
    // No tile map yet: the list is played once, over what the frame holds.
    scene_.render.passFilter = 0;
    scene_.drawList.Play(graphics, &scene_.moduleObjectSet);
}

bool LoadModule(SceneContext& scene)
{
    // No module format is read yet: loading ends in its first phase.
    scene.scene.moduleLoading = false;
    return true;
}
