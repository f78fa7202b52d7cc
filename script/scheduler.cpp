#include <cstdint>
#include <new>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/deco_sprite.h"
#include "script/level_view.h"
#include "script/order_list.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

CScriptObject* LiveObject(ScriptState& script, int32_t n)
{
    if (n < 0 || n >= static_cast<int32_t>(script.objects.size()))
        return nullptr;
    CScriptObject* object = script.objects[static_cast<size_t>(n)].get();
    return object && object->ownIndex != -1 ? object : nullptr;
}

// Whether the object's box lies close enough to the view for it to run. The view and camera
// are read where they lie, at the object's turn, and only when the box is tested: the walk asks
// this of every object of every frame.
bool IsActive(CScriptObject& object, const ScriptState& script, const LevelState& view)
{
    int32_t margin = object.activityMargin;
    if (margin == -3) {
        if (script.scriptModeWord == 0)
            return false;
        margin = -1;
    }
    if (margin == -1 || object.x == -1 || object.sprite == -1)
        return true;
    if (margin != -2)
        std::copy(std::begin(object.spriteBox), std::end(object.spriteBox), std::begin(object.activityBox));
    int64_t dx = 0;
    int64_t dy = 0;
    if (margin > 0) {
        dx = int64_t{margin} * view.tileWidth;
        dy = int64_t{margin} * view.tileHeight;
    }
    const int64_t viewX =
        ParallaxCameraX(view.cameraX, object.parallax, view.mapWidth, view.tileWidth, view.viewWidth);
    const int32_t* box = object.activityBox;  // left, right, top, bottom
    return !(box[1] < viewX - dx || box[0] > viewX + view.viewWidth + dx ||
             box[2] > int64_t{view.cameraY} + view.viewHeight + dy || box[3] < view.cameraY - dy);
}

}  // namespace

bool BeginScriptObjects(SceneContext& scene, ScriptState& script)
{
    script.FreeRetiredObjects();
    script.schedulerPosition = 0;
    if (scene.task.pending) {
        if (!PollPendingTask(scene))
            return false;
        script.schedulerPosition = script.resumePosition;
    }
    return true;
}

void RunScriptObjects(SceneContext& scene, ScriptState& script)
{
    EngineServices& services = scene.services;
    // A font that an object chose holds for its own drawing in this frame only.
    scene.text.currentFont = scene.text.fonts.defaultFont;
    script.resortCounter = 0;
    // The redraw request is this frame's: what the commands of the walk ask for. A frame that a
    // task interrupted goes on, and keeps what its first part asked for: no frame was drawn
    // while the task ran.
    if (!scene.task.resumed)
        scene.background.forceRedraw = false;

    bool resumeEntry = scene.task.resumed;
    for (; script.schedulerPosition < script.orderCount; ++script.schedulerPosition) {
        if (services.IsQuitting())
            return;
        if (script.orderList.empty()) {
            services.Fail("Engine error. Terminating...");
            return;
        }
        const int32_t e = script.orderList[static_cast<size_t>(script.schedulerPosition)];
        // The command that started a task runs again where it stopped, even when the camera
        // has moved or the level was halted meanwhile; when its objects are gone it cannot.
        bool resuming = false;
        if (resumeEntry) {
            resumeEntry = false;
            resuming = LiveObject(script, e) && LiveObject(script, script.resumeObject);
            if (!resuming)
                scene.task.resumed = false;
        }
        if (e == ScriptState::kFreeOrderEntry)
            continue;
        // A deco entry is ~slot, so deco 0 (-1) would match the halting object -1 that
        // level_resume leaves for the rest of its tick: decos are skipped by their sign instead.
        if (!resuming && scene.levelFlags.halted && (e < 0 || e != scene.levelFlags.haltingObject)) {
            const CScriptObject* object = LiveObject(script, e);
            if (!object || object->haltRun == 0)
                continue;
        }
        if (e < 0) {
            const int32_t d = ~e;
            if (d < static_cast<int32_t>(script.decoSprites.size())) {
                if (CDecoSprite* deco = script.decoSprites[static_cast<size_t>(d)].get()) {
                    if (deco->skipOnce)
                        deco->skipOnce = 0;
                    else
                        deco->Draw();
                }
            }
            continue;
        }
        CScriptObject* object = LiveObject(script, e);
        if (!object)
            continue;
        if (object->ended) {
            KillScriptObject(script, e);
            continue;
        }
        // The camera as it stands now: an object earlier in the walk may have moved it.
        if (!resuming &&
            (object->priority < script.minPriority || !IsActive(*object, script, scene.map)))
            continue;

        script.runningObject = e;
        script.rootObject = e;
        do {
            if (resuming) {
                resuming = false;
                script.runningObject = script.resumeObject;
                script.objects[static_cast<size_t>(script.resumeObject)]->pc = script.resumePc;
            }
            // A caller that died in this turn (or an object deleted under a call) ends the turn.
            CScriptObject* runner = LiveObject(script, script.runningObject);
            if (!runner)
                break;
            uint8_t ended = 0;
            try {
                ended = runner->Run(script.runningObject);
            } catch (const std::bad_alloc&) {
                // What a command could not get ends the program as a fault, at that command.
                services.Fail("out of memory");
            }
            // A fault of the command that ran last ends the program: say where it was.
            const bool quitting = services.IsQuitting();
            if (quitting)
                services.NoteFaultPlace(ScriptPlace(scene, script, script.resumeObject, script.resumePc).CStr());
            if (scene.task.pending) {
                script.resumePosition = script.schedulerPosition;
                return;
            }
            if (scene.run.moduleLoading || scene.run.restartRequested || quitting)
                return;
            if (ended != 0) {
                KillScriptObject(script, e);
                script.resortCounter = 100;
            }
        } while (script.runningObject != -1);
    }

    if (script.resortCounter > 0) {
        BuildSortKeys(script);
        SortOrderList(script, 0, script.orderCount - 1);
    }
    UpdateBackgroundAfterTick(scene);
}
