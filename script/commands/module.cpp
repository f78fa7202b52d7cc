// Reserved multiplexers of the module family: their operands are read, and only the subs
// listed change anything.

#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

void SkipStringOperand(CScriptObject& o)
{
    CString8 ignored;
    (void)o.ReadStringOperand(ignored);
}

}  // namespace

ScriptStep CmdReservedD5(CScriptObject& o)
{
    switch (o.ReadRawU8()) {
    case 0:
        SkipStringOperand(o);
        break;
    case 4:
    case 6:
        (void)o.ReadOperand8();
        break;
    case 5:
        o.accumulator = 100;
        break;
    case 7:
        o.accumulator = 0;
        break;
    default:
        break;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdReservedFF(CScriptObject& o)
{
    switch (o.ReadRawS8()) {
    case 0:
        (void)o.ReadOperand8();
        SkipStringOperand(o);
        break;
    case 1:
    case 2:
        SkipStringOperand(o);
        break;
    case 3:
        (void)o.ReadOperand8();
        break;
    case 5:
        o.script.returnMode16 = true;
        break;
    default:
        break;
    }
    return ScriptStep::kNext;
}
