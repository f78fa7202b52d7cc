// Calls into the object itself or into another object, returns, and the key-test calls.

#include <climits>

#include "core/buffer.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_state.h"

namespace {

// Key tables are read only inside their length; a key beyond them (a variable, or -(-128))
// reads as 0 and is never written.
bool KeyFlag(const CBuffer<u8>& table, int32_t key)
{
    return key >= 0 && key < table.GetLength() && table.GetData()[key] != 0;
}

ScriptStep CallSelf(CScriptObject& o)
{
    o.Call(o.ownIndex, o.ownIndex);
    return ScriptStep::kNext;
}

// call_if_pressed and call_if_released: a key >= 0 calls when its flag is set and clears it; a
// negative key calls while the flag of -key is clear.
ScriptStep CallOnFlag(CScriptObject& o, CBuffer<u8>& table)
{
    const int32_t key = o.ReadOperand8();
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    if (key >= 0) {
        if (KeyFlag(table, key)) {
            table.GetData()[key] = 0;
            return CallSelf(o);
        }
    } else if (!KeyFlag(table, key == INT32_MIN ? -1 : -key)) {
        return CallSelf(o);
    }
    return ScriptStep::kNext;
}

}  // namespace

ScriptStep CmdCall(CScriptObject& o)
{
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    return CallSelf(o);
}

ScriptStep CmdReturn(CScriptObject& o)
{
    if (o.Return(o.ownIndex) == 0)
        return ScriptStep::kNext;
    return o.script.returnMode16 ? ScriptStep::kEndObject : ScriptStep::kEndSlice;
}

ScriptStep CmdCallObject(CScriptObject& o)
{
    const int32_t target = o.ReadOperand8();
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    return o.Call(target, o.ownIndex) == 0 ? ScriptStep::kNext : ScriptStep::kEndSlice;
}

ScriptStep CmdDropFrame(CScriptObject& o)
{
    if (o.stackTop > 0)
        o.stackTop = o.stackTop >= 5 ? o.stackTop - 5 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdSetReturnStack(CScriptObject& o)
{
    o.returnSlot = static_cast<int16_t>(o.ReadOperand24() | 32768);
    return ScriptStep::kNext;
}

ScriptStep CmdCallIfPressed(CScriptObject& o)
{
    return CallOnFlag(o, o.scene.input.keyPressed);
}

ScriptStep CmdCallIfReleased(CScriptObject& o)
{
    return CallOnFlag(o, o.scene.input.keyReleased);
}

ScriptStep CmdCallIfHeld(CScriptObject& o)
{
    int32_t key = o.ReadOperand8();
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    bool wanted = true;
    if (key < 0) {
        wanted = false;
        key = key == INT32_MIN ? -1 : -key;
    }
    if (KeyFlag(o.scene.input.keyHeld, key) == wanted)
        return CallSelf(o);
    return ScriptStep::kNext;
}
