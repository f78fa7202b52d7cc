#pragma once

class SceneContext;
struct ScriptState;

// The command interpreter's script objects.
class CScriptObject {
public:
    virtual ~CScriptObject() = default;

    // Starts the command interpreter for the package: loads module 0 of "allscripts1.bin" and
    // sets the level present; false when the scripts cannot be loaded.
    static bool init(SceneContext& scene, ScriptState& script);
};

// One scheduler tick: takes the queued input, then runs the script objects in priority order.
void RunScriptObjects(SceneContext& scene, ScriptState& script);
