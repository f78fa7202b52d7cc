// Creating objects, the other object, priority, parallax, activity margin and box, and a few
// fields of the object.

#include <cstdint>

#include "core/int_math.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/arithmetic_ops.h"
#include "script/commands/commands.h"
#include "script/level_view.h"
#include "script/order_list.h"
#include "script/script_state.h"

using namespace script_ops;

namespace {

// Commands that let a running script object create objects and read or change its own fields. Each
// handler takes its operands, if it has any, from the bytecode in the order the script encoded
// them, so the order of the reads is part of the command format. Answers go to the accumulator, to
// a script variable through setVar, or to both. Every handler ends with kNext, even when a value
// is out of range or a slot is empty. Shared state sits in ScriptState: the object slots, the
// bytecode, the resort counter and the values of the current slice.
constexpr int32_t kMaxPriority = 8191;

// Within this range the later multiplication by 65536 fits 32 bits: 8191 gives 536,805,376.
// Callers use the answer just to decide on a warning, and an out-of-range priority is still
// applied.
bool PriorityInRange(int32_t p)
{
    return p >= -kMaxPriority && p <= kMaxPriority;
}

// Null stands both for a number outside the slot list and for a slot that holds no object. The
// pointer is borrowed; the slot keeps ownership.
CScriptObject* ObjectInSlot(ScriptState& script, int32_t n)
{
    if (n < 0 || n >= static_cast<int32_t>(script.objects.size()))
        return nullptr;
    return script.objects[static_cast<size_t>(n)].get();
}

// Sub-command 3: count elements of width bytes, little-endian; only elements wholly inside the
// bytecode are written.
void Fill(CScriptObject& o, int32_t address, int32_t index, int32_t count, int32_t width, int32_t value)
{
    if (width != 1 && width != 2 && width != 4)
        return;
    CBuffer<u8>& bytes = o.script.bytecode;
    const int64_t size = bytes.GetLength();
    // Address and index are added in 64 bits, so a large pair cannot wrap round to a valid
    // position.
    const int64_t base = int64_t{address} + index;
    // The elements run upward from base: skip those below the bytecode, stop at its end.
    for (int64_t k = base < 0 ? (-base + width - 1) / width : 0; k < count; ++k) {
        const int64_t at = base + k * width;
        if (at > size - width)
            break;
        for (int32_t b = 0; b < width; ++b)
            bytes.GetData()[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
    }
}

}  // namespace

ScriptStep CmdSetOther(CScriptObject& o)
{
    // The operand names a variable, and the value stored in it becomes the other object's number.
    // No slot is looked up here, so the number may match no object.
    o.other = getVar(o, o.ReadRawS8());
    return ScriptStep::kNext;
}

ScriptStep CmdNewPrio(CScriptObject& o)
{
    // The priority precedes the address in the bytecode, so it has to be read first.
    const int32_t priority = o.ReadOperand8();
    if (!PriorityInRange(priority))
        Log(kLogWarning,
            "new_prio: invalid priority value (%d) specified by object %d", priority, o.ownIndex);
    const uint32_t address = static_cast<uint32_t>(o.ReadOperand24());
    // The priority is kept multiplied by 65536, the same scale CmdSetPrio uses; 5 becomes 327,680.
    NewScriptObject(o, address, Mul(priority, 65536));
    o.script.resortCounter = 1000;
    return ScriptStep::kNext;
}

ScriptStep CmdNew(CScriptObject& o)
{
    NewScriptObject(o, static_cast<uint32_t>(o.ReadOperand24()), 0);
    return ScriptStep::kNext;
}

ScriptStep CmdSetMargin(CScriptObject& o)
{
    o.activityMargin = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdGetColumn(CScriptObject& o)
{
    // The raw byte is the index of the destination variable, not a value; the column goes to that
    // variable and to the accumulator.
    const int32_t v = o.ReadRawS8();
    o.accumulator = o.column;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdGetRow(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    o.accumulator = o.row;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdGetOther(CScriptObject& o)
{
    setVar(o, o.ReadRawS8(), o.other);
    return ScriptStep::kNext;
}

// The cell size is the one taken at the start of the slice.
ScriptStep CmdCenterInColumn(CScriptObject& o)
{
    const int32_t width = o.script.sliceCellWidth;
    o.sprite = -1;
    o.cellOffsetX = width / 2;
    // The pixel position is derived from the column and x128 from the pixel position, so the three
    // agree afterwards: column 3 with width 16 gives x = 56 and x128 = 7168. An odd width rounds
    // the half down.
    o.x = Add(Mul(o.column, width), width / 2);
    o.x128 = Mul(o.x, 128);
    return ScriptStep::kNext;
}

ScriptStep CmdCenterInRow(CScriptObject& o)
{
    const int32_t height = o.script.sliceCellHeight;
    o.sprite = -1;
    o.cellOffsetY = height / 2;
    o.y = Add(Mul(o.row, height), height / 2);
    o.y128 = Mul(o.y, 128);
    return ScriptStep::kNext;
}

// The frame the animation shows after its next step; a step of 0 gives frame 0.
ScriptStep CmdAnimFrame(CScriptObject& o)
{
    const int32_t base = o.ReadOperand8();
    const int32_t frames = o.ReadOperand8();
    const int32_t step = o.ReadOperand8();
    // The fourth operand has no part in the result but must be consumed, or the next command would
    // be read from the wrong place.
    o.ReadOperand8();
    // The offset advances by step per frame, so offset / step is the frame number. With 2 or more
    // ticks left the current frame stays; otherwise the next one is given, returning to 0 past the
    // end. For 4 frames and step 2, offset 4 gives 3 and offset 6 gives 0.
    const int32_t offset = o.animFrameOffset;
    if (base != o.animBaseSprite || step == 0)
        o.accumulator = 0;
    else if (o.animFramesUntilAdvance >= 2)
        o.accumulator = Div(offset, step);
    else if (int64_t{offset} + step >= int64_t{frames} * step)
        o.accumulator = 0;
    else
        o.accumulator = Add(Div(offset, step), 1);
    return ScriptStep::kNext;
}

ScriptStep CmdSetAnimFrame(CScriptObject& o)
{
    // This takes the raw offset, not a frame number: with a step of 3, frame 2 starts at offset 6.
    o.animFrameOffset = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdGetAnimFrame(CScriptObject& o)
{
    const int32_t v = o.ReadOperand8();
    setVar(o, v, o.animFrameOffset);
    o.accumulator = o.animFrameOffset;
    return ScriptStep::kNext;
}

ScriptStep CmdSetParent(CScriptObject& o)
{
    o.parent = getVar(o, o.ReadRawS8());
    return ScriptStep::kNext;
}

ScriptStep CmdGetParent(CScriptObject& o)
{
    setVar(o, o.ReadRawS8(), o.parent);
    return ScriptStep::kNext;
}

ScriptStep CmdRequestSort(CScriptObject& o)
{
    RaiseResortCounter(o.script, o.ReadRawU8());
    return ScriptStep::kNext;
}

ScriptStep CmdSetActivityBox(CScriptObject& o)
{
    const LevelView view = GetLevelView(o.scene);
    const int32_t left = o.ReadOperand8();
    const int32_t right = o.ReadOperand8();
    const int32_t top = o.ReadOperand8();
    const int32_t bottom = o.ReadOperand8();
    // Operands are in tiles and the box is stored in pixels, as left, right, top, bottom; -2 with
    // a tile width of 16 becomes -32. The product is formed in 64 bits before Wrap narrows it.
    o.activityBox[0] = Wrap(int64_t{left} * view.tileWidth);
    o.activityBox[1] = Wrap(int64_t{right} * view.tileWidth);
    o.activityBox[2] = Wrap(int64_t{top} * view.tileHeight);
    o.activityBox[3] = Wrap(int64_t{bottom} * view.tileHeight);
    return ScriptStep::kNext;
}

ScriptStep CmdGetVisible(CScriptObject& o)
{
    o.accumulator = o.visible;
    return ScriptStep::kNext;
}

ScriptStep CmdSetPrio(CScriptObject& o)
{
    const int32_t priority = o.ReadOperand8();
    if (!PriorityInRange(priority))
        Log(kLogWarning, "setprio: invalid priority value (%d) specified by object %d", priority, o.ownIndex);
    // Unlike CmdNewPrio, this leaves resortCounter alone; CmdRequestSort is the command that
    // raises it separately.
    o.priority = Mul(priority, 65536);
    return ScriptStep::kNext;
}

ScriptStep CmdGetIndex(CScriptObject& o)
{
    setVar(o, o.ReadRawS8(), o.script.sliceIndex);
    return ScriptStep::kNext;
}

ScriptStep CmdSetParallax(CScriptObject& o)
{
    // Only the low 16 bits are kept, as a signed number, so 40000 becomes -25536.
    o.parallax = static_cast<int16_t>(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdGetSpriteSize(CScriptObject& o)
{
    // Both variable indices are read before either is written. If they name the same variable, it
    // ends up with the height.
    const int32_t w = o.ReadRawS8();
    const int32_t h = o.ReadRawS8();
    setVar(o, w, Sub(o.spriteBox[1], o.spriteBox[0]));
    setVar(o, h, Sub(o.spriteBox[3], o.spriteBox[2]));
    return ScriptStep::kNext;
}

ScriptStep CmdObjectExists(CScriptObject& o)
{
    o.accumulator = ObjectInSlot(o.script, o.ReadOperand8()) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdKillProtectSelf(CScriptObject& o)
{
    o.killProtection = o.ReadOperand8() != 0 ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdKillProtectOther(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    // The flag is read before the slot is checked, so a missing target still leaves the bytecode
    // position after the whole command. The accumulator then stays 0.
    const int32_t flag = o.ReadOperand8();
    o.accumulator = 0;
    if (CScriptObject* target = ObjectInSlot(o.script, n)) {
        target->killProtection = flag != 0 ? 1 : 0;
        o.accumulator = 1;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdCodeFill(CScriptObject& o)
{
    // The fill writes into the bytecode that is being run. All five operands are taken first, so a
    // range covering this command cannot change its own arguments, though it can change what runs
    // later.
    const int32_t address = o.ReadOperand24();
    const int32_t index = o.ReadOperand8();
    const int32_t count = o.ReadOperand8();
    const int32_t width = o.ReadOperand8();
    const int32_t value = o.ReadOperand8();
    Fill(o, address, index, count, width, value);
    return ScriptStep::kNext;
}

ScriptStep CmdKeepRecordArea(CScriptObject& o)
{
    o.recordAreaSave = 1;
    return ScriptStep::kNext;
}
