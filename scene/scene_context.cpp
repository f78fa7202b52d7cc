#include "scene/scene_context.h"

#include "scene/engine_services.h"

SceneContext::SceneContext(EngineServices& services_)
    : services(services_),
      downloadWorker(services_.Owner()),
      textTable(*this),
      moduleObjectSet(*this),
      loadingObjectSet(*this),
      backgroundBuffer(*this),
      drawList(*this),
      level(*this)
{
}

SceneContext::~SceneContext() = default;

void SceneContext::ResetShared()
{
    soundManager.reset();
    soundManager = std::make_unique<CSoundManager>(&services);
    render.Reset();
    scene.Reset();
    input.Reset();
    task.Reset();
    net.Reset();
}
