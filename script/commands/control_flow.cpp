// Jump tables, conditional gotos, the end of an object, and the exit.

#include <cstdint>

#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_state.h"

// The table: the default entry, then one entry per value from low to high, each an offset from
// the table's start. The selected entry is read through the readers (it takes a mask bit).
ScriptStep CmdSwitchRange(CScriptObject& o)
{
    const int64_t value = o.ReadOperand8();
    const int64_t low = o.ReadOperand16();
    const int64_t high = o.ReadOperand16();
    const uint32_t base = o.pc;
    const int64_t entry = value >= low && value <= high ? base + (value - low) * 2 + 2 : base;
    if (!o.CheckBytecode(entry, 2))
        return ScriptStep::kNext;
    o.pc = static_cast<uint32_t>(entry);
    o.pc = base + static_cast<uint32_t>(o.ReadOperand16());
    o.jumpTarget = o.pc;
    return ScriptStep::kNext;
}

ScriptStep CmdEnd(CScriptObject&)
{
    return ScriptStep::kEndObject;
}

// goto_if_eq (whenEqual 1) and goto_if_ne (0).
ScriptStep CmdGotoIf(CScriptObject& o, int32_t whenEqual)
{
    const int32_t value = o.ReadOperand8();
    const uint32_t address = static_cast<uint32_t>(o.ReadOperand24());
    if ((o.accumulator == value) == (whenEqual != 0)) {
        o.pc = address;
        o.jumpTarget = address;
    }
    return ScriptStep::kNext;
}

// count (key, offset) pairs; the keys and the matching offset take mask bits in reading order.
ScriptStep CmdSwitchMatch(CScriptObject& o)
{
    const int32_t value = o.ReadOperand8();
    const int32_t count = o.ReadOperand16();
    const uint32_t base = o.pc;
    if (count <= 0) {
        // The count is signed: a negative one leaves nothing to match and moves pc back; the
        // fetch at the new pc checks it like any jump's target.
        o.pc = static_cast<uint32_t>(int64_t{base} + 4 * int64_t{count});
        return ScriptStep::kNext;
    }
    if (!o.CheckBytecode(base, 4 * int64_t{count}))
        return ScriptStep::kNext;
    for (int32_t i = 0; i < count; ++i) {
        if (o.ReadOperand16() == value) {
            o.pc = base + static_cast<uint32_t>(o.ReadOperand16());
            o.jumpTarget = o.pc;
            return ScriptStep::kNext;
        }
        o.pc += 2;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdJump16(CScriptObject& o)
{
    const uint32_t at = o.pc;
    const int32_t offset = o.ReadRawS16();
    o.pc = at + static_cast<uint32_t>(offset);
    o.jumpTarget = o.pc;
    return ScriptStep::kNext;
}

// Started with a package to run, the engine starts again without one; otherwise it quits.
ScriptStep CmdExit(CScriptObject& o)
{
    RunControl& state = o.scene.run;
    if (state.runningPackageId > 0) {
        state.runningPackageId = 0;
        state.restartRequested = true;
        return ScriptStep::kEndSlice;
    }
    o.scene.services.RequestQuit(0);
    return ScriptStep::kEndObject;
}

ScriptStep CmdReadOnly(CScriptObject& o, int code)
{
    switch (code) {
    case 0x80:
        o.ReadOperand8();
        o.ReadOperand8();
        o.ReadOperand8();
        o.ReadRawU8();
        break;
    case 0x81:
        o.ReadOperand8();
        o.ReadOperand24();
        break;
    case 0x82:
        o.ReadOperand8();
        o.ReadOperand24();
        o.ReadOperand8();
        break;
    case 0xED:
        o.ReadOperand8();
        o.ReadOperand8();
        break;
    default:
        break;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSkipOperands8(CScriptObject& o, int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
        (void)o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdSkipString(CScriptObject& o)
{
    CString8 ignored;
    (void)o.ReadStringOperand(ignored);
    return ScriptStep::kNext;
}
