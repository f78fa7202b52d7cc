#include "script/command_script_engine.h"

#include <algorithm>

#include "script/script_object.h"
#include "script/script_state.h"

bool CommandScriptEngine::BeginTick()
{
    // The bodies that the workers finished since the last tick are there for this one's scripts,
    // whether they ask for the status or not.
    DeliverHttpBodies(script_);
    return BeginScriptObjects(scene_, script_);
}

void CommandScriptEngine::Tick()
{
    ticking_ = true;
    RunScriptObjects(scene_, script_);
    ticking_ = false;
}

bool CommandScriptEngine::RunningPlaceKey(CodePlaceKey& key) const
{
    if (!ticking_)
        return false;
    key = {static_cast<int32_t>(script_.resumePc), script_.resumeObject, script_.loadedModule, 0};
    return true;
}

CString8 CommandScriptEngine::RunningPlace()
{
    return ticking_ ? ScriptPlace(scene_, script_, script_.resumeObject, script_.resumePc) : CString8();
}

bool CommandScriptEngine::ResetObjects()
{
    // A new module's margin -3 objects run until one of its own scripts turns them off.
    script_.scriptModeWord = 1;
    return CScriptObject::CreateObjects(scene_, script_);
}

bool CommandScriptEngine::LoadModule(int32_t module)
{
    return LoadScriptModule(scene_, script_, module);
}

bool CommandScriptEngine::CreateObjects()
{
    if (!CScriptObject::CreateObjects(scene_, script_))
        return false;
    // The module's first object runs wherever the camera is: a margin of -1 is never culled.
    if (!script_.objects.empty() && script_.objects[0])
        script_.objects[0]->activityMargin = -1;
    return true;
}

// The loaded module's bytecode: parallax factors, overlay lists and remapping tables are
// addressed inside it.
std::span<const uint8_t> CommandScriptEngine::ByteTable() const
{
    const CBuffer<u8>& code = script_.bytecode;
    return {code.GetData(), static_cast<size_t>(std::max(code.GetLength(), 0))};
}
