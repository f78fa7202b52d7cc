#include "vm/class_vm.h"

#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/vm_thread.h"

CClassVM::CClassVM()
{
    Unload();
}

CClassVM::~CClassVM()
{
    Unload();
}

bool CClassVM::Init(SceneContext& scene)
{
    scene_ = &scene;
    // The canvas does not look at the result: a machine without its draw list cannot start.
    if (!scene.drawList.Init()) {
        scene.services.Fail("Unable to allocate the draw list");
        return false;
    }
    scene.services.CreateHttpWorkers(3);
    // The class file is loaded when the machine starts running threads; until then there is no
    // class to run.
    scene.scene.levelPresent = true;
    return false;
}

void CClassVM::Tick()
{
    if (scene_)
        scene_->services.ProcessInputQueue();
    // No listener is registered without a class file: the events wait in the queue.
}

void CClassVM::Fault(const char* text)
{
    if (scene_)
        scene_->services.Fail(text);
    else
        Log(nullptr, kLogError, "%s", text);
}

void CClassVM::SyncEngineFields()
{
    if (!scene_ || !HasRuntime())
        return;
    const LevelState& level = scene_->scene.level;
    const EngineSettings* settings = scene_->services.GetSettings();
    SetEngineField(30, level.cameraX);
    SetEngineField(31, level.cameraY);
    SetEngineField(34, level.tileWidth);
    SetEngineField(35, level.tileHeight);
    SetEngineField(36, level.mapWidth);
    SetEngineField(37, level.mapHeight);
    SetEngineField(38, settings ? static_cast<int32_t>(settings->GetDefaultTileAttribute()) : 0);
    SetEngineField(39, scene_->render.frameWidth);
    SetEngineField(40, scene_->render.frameHeight);
}

void CClassVM::Post(int id, std::vector<int> args)
{
    // A record holds the argument count, the arguments, the event id and the listener.
    const size_t words = args.size() + 3;
    if (scene_ && scene_->input.inputBlocked)
        return;
    if (queuedWords_ + words > kEventQueueWords)
        return;
    queuedWords_ += words;
    events_.push_back(Event{id, std::move(args)});
}
