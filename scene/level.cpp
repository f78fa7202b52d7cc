#include "scene/level.h"

#include "scene/engine_services.h"
#include "scene/scene_context.h"

void CLevel::Tick()
{
    scene_.services.RunScriptTick();
    // No map is loaded yet, so the camera has nothing to follow.
}

void CLevel::Draw()
{
    // No tile map or draw list content yet: the frame buffer keeps what it holds.
}

bool LoadModule(SceneContext& scene)
{
    // No module format is read yet: loading ends in its first phase.
    scene.scene.moduleLoading = false;
    return true;
}
