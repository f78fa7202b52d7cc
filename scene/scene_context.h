#pragma once

// The part of the engine context that scene/, script/ and vm/ share: the scene's objects and
// the records of the subsystems, each with its own reset. Platform's EngineContext derives from
// it; a new context, every record reset, is made on each start and restart.

#include <memory>
#include <vector>

#include "audio/sound_manager.h"
#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "graphics/render_state.h"
#include "net/download_worker.h"
#include "net/exclusive_task.h"
#include "net/net_state.h"
#include "scene/engine_services.h"
#include "scene/back_buf.h"
#include "scene/draw_list.h"
#include "scene/image_slots.h"
#include "scene/input_state.h"
#include "scene/level.h"
#include "scene/level_state.h"
#include "scene/modal_state.h"
#include "scene/module_state.h"
#include "scene/package_mistakes.h"
#include "scene/sprites/object_set.h"
#include "scene/scene_state.h"
#include "scene/script_engine.h"
#include "scene/text/text_table.h"

class SceneContext : public DownloadTaskHost {
public:
    explicit SceneContext(EngineServices& services);
    virtual ~SceneContext();

    SceneContext(const SceneContext&) = delete;
    SceneContext& operator=(const SceneContext&) = delete;

    EngineServices& services;
    // The engine that runs the package's scripts and the conventions it brings: set once, when
    // the run chooses its engine; an idle engine and the command scripts' conventions until then.
    ScriptEngine* scriptEngine = &ScriptEngine::Idle();
    SceneConventions conventions;
    void UseScriptEngine(ScriptEngine& engine)
    {
        scriptEngine = &engine;
        conventions = engine.Conventions();
    }

    RenderState render;
    RunControl run;
    LevelFlags levelFlags;
    // The map, view and camera that `level` works on, and the background buffer's ring.
    LevelState map;
    BackBufState background;
    DrawState draw;
    ModuleLoadState module;
    // The start-up splash and the preview screen.
    SplashState splash;
    PreviewState preview;
    TextState text;
    LoadingScreenState loading;
    InputState input;
    ExclusiveTask task;
    NetState net;
    // The mistakes of the package told so far, each once for a place of its code.
    PackageMistakes mistakes;

    CImageCache imageCache;
    DownloadWorker downloadWorker;
    CTextTable textTable;
    CObjectSet moduleObjectSet;
    CObjectSet loadingObjectSet;
    BackBuf backgroundBuffer;
    CDrawList drawList;
    CLevel level;
    ImageSlots imageSlots;
    std::unique_ptr<CSoundManager> soundManager;

    // The content downloads' view of the context.
    ExclusiveTask& GetTask() override { return task; }
    DownloadWorker& GetDownloadWorker() override { return downloadWorker; }
    const EngineSettings* GetTaskSettings() override;
    void StartLoadingAnimation() override;
    void ShowLoadingProgress(int32_t percent) override;
    void UnloadLoadingAnimation() override { loadingObjectSet.Unload(); }
    void SetLoadingScreenActive(bool active) override { loading.loadingScreenShown = active; }
    bool ReplaceSlotImage(int32_t slot, const uint8_t* data, int32_t n, const CString8& name) override;

protected:
    // Start values of the shared records and a new sound manager; EngineContext::Reset runs it.
    void ResetShared();
};

// The rule of both script ticks while the exclusive task is pending: the tick polls the task
// instead of running the scripts. True once it has ended, with or without failure: the pending
// flag is cleared and the resumed one set, and the tick goes on with the command that started the
// task. False while it runs: the tick ends there. Inline: the ticks' loops compile as they did
// with the rule written in them.
inline bool PollPendingTask(SceneContext& scene)
{
    const int32_t result = scene.services.RunExclusiveTask();
    if (result != 0 && result != -1)
        return false;
    scene.task.pending = false;
    scene.task.resumed = true;
    return true;
}

// A sprite number that the module's object set does not hold draws nothing when the list is
// played: the package is told where it recorded one. Inline: the commonest drawing natives ask.
inline void CheckSpriteHeld(SceneContext& scene, int32_t sprite)
{
    // The list keeps the number's low 16 bits, and the player looks those up.
    if ((sprite & 0xFFFF) >= scene.moduleObjectSet.SpriteCount()) [[unlikely]]
        TellInvalidSprite(scene, sprite);
}
