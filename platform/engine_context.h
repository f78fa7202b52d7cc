#pragma once

#include "platform/contact_lists.h"
#include "platform/platform_state.h"
#include "platform/vibration.h"
#include "scene/scene_context.h"
#include "script/chess/chess_game.h"
#include "script/script_state.h"

class CEngineControl;

// The state of one run of the engine. CEngineControl::InitEngine makes a new one for every
// start and restart, so a restart begins from a clean state. The shared part (scene objects and
// the render, scene, input, task and network records) is the SceneContext; this adds the
// command-script engine's record and what only the platform uses.
class EngineContext : public SceneContext {
public:
    explicit EngineContext(CEngineControl& owner);
    ~EngineContext() override;

    // Gives every record its start value; run once, by the constructor.
    void Reset();
    // Deletes the command interpreter's script objects and their tables.
    void DeleteScriptObjects();
    // The owner's HTTP worker pool.
    void DeleteHttpWorkers();

    CEngineControl& GetOwner() const { return owner; }
    // The text-input dialog sets the flag when it closes, answered or cancelled.
    bool IsTextInputDone() override { return platform.inputDone; }

    ScriptState script;
    PlatformState platform;
    Vibrator vibrator;
    CChessGame chessGame;
    ContactLists contacts;
    CEngineControl& owner;
};
