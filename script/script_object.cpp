#include "script/script_object.h"

#include "core/engine_file.h"
#include "core/log.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"

bool CScriptObject::init(CEngineControl* owner)
{
    EngineContext* context = owner->GetContext();
    context->DeleteScriptObjects();
    CEngineFile file;
    if (!file.Open(owner, owner->MakePath("allscripts1.bin"), CEngineFile::kRead, false)) {
        Log(owner, kLogError, "Unable to open script file");
        return false;
    }
    file.Close();
    // The module's objects come with the interpreter; module 0 has none to create yet.
    context->levelPresent = true;
    return true;
}

void RunScriptObjects(CEngineControl* owner)
{
    owner->GetCanvas()->ProcessInputQueue();
    // No script objects exist yet, so nothing else runs.
}
