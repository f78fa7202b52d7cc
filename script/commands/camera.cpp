// Camera commands.

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_object.h"

// The divisor 0 is stored as the program ends; the scroll step never divides by a divisor
// below 1.
ScriptStep CmdScrollSpeed(CScriptObject& o)
{
    const int32_t v = o.ReadOperand8();
    o.scene.scene.scrollDivisor = v;
    if (v == 0) {
        Log(o.scene.services.Owner(), kLogError, "scrollspeed must not be set to 0!");
        o.scene.services.RequestQuit(0);
        return ScriptStep::kEndSlice;
    }
    return ScriptStep::kNext;
}
