#include "script/script_object.h"

#include "core/engine_file.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/script_state.h"

bool CScriptObject::init(SceneContext& scene, ScriptState& script)
{
    EngineServices& services = scene.services;
    script.DeleteScriptObjects();
    CEngineFile file;
    if (!file.Open(services.Owner(), services.MakePath("allscripts1.bin"), 1, false)) {
        Log(services.Owner(), kLogError, "Unable to open script file");
        return false;
    }
    file.Close();
    // The module's objects come with the interpreter; module 0 has none to create yet.
    if (!scene.drawList.Init()) {
        Log(services.Owner(), kLogError, "Unable to allocate the draw list");
        return false;
    }
    scene.scene.levelPresent = true;
    return true;
}

void RunScriptObjects(SceneContext& scene, ScriptState& /*script*/)
{
    scene.services.ProcessInputQueue();
    // No script objects exist yet, so nothing else runs.
}
