// Key tests that jump (or call, in the 16-bit return mode) and the stylus position in grid units.

#include <cstdint>

#include "core/int_math.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/commands/tiles.h"
#include "script/script_state.h"

namespace {

// A key beyond the table (a variable, or -(-128)) reads as 0 and is never written.
bool KeyInTable(const CBuffer<u8>& table, int64_t key)
{
    return key >= 0 && key < table.GetLength();
}

int32_t KeyByte(const CBuffer<u8>& table, int64_t key)
{
    return KeyInTable(table, key) ? static_cast<int8_t>(table.GetData()[key]) : 0;
}

constexpr int32_t kStylusKey = 32;

ScriptStep Branch(CScriptObject& o)
{
    if (o.script.returnMode16)
        return o.Call(o.ownIndex, o.ownIndex) == 0 ? ScriptStep::kNext : ScriptStep::kEndSlice;
    o.pc = o.jumpTarget;
    return ScriptStep::kNext;
}

// if_key_pressed and if_key_released: a key >= 0 jumps on its byte and consumes it; a negative
// key jumps while the byte of -key is clear.
ScriptStep IfKeyFlag(CScriptObject& o, CBuffer<u8>& table)
{
    const int64_t key = o.ReadOperand8();
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    if (key >= 0) {
        if (KeyByte(table, key) == 0)
            return ScriptStep::kNext;
        if (key == kStylusKey && !IsPointerInViewport(o.scene))
            return ScriptStep::kNext;
        table.GetData()[key] = 0;
        return Branch(o);
    }
    if (KeyByte(table, -key) != 0)
        return ScriptStep::kNext;
    return Branch(o);
}

}  // namespace

// Screen pixels to the object's grid units: level objects see the level under the camera unless
// the pointer is taken as level-relative already.
void StylusToGrid(CScriptObject& o, int32_t px, int32_t py, int32_t vx, int32_t vy)
{
    const SceneContext& scene = o.scene;
    int64_t x = px;
    int64_t y = py;
    if (o.gridMode == 0 && scene.input.pointerInLevel == 0) {
        x += scene.map.cameraX;
        y += scene.map.cameraY;
    }
    x -= int64_t{o.gridOriginX} + scene.render.fullRect.x;
    y -= int64_t{o.gridOriginY} + scene.render.fullRect.y;
    setVar(o, vx, PixelToGridX(o, Wrap(x * 128)));
    setVar(o, vy, PixelToGridY(o, Wrap(y * 128)));
}

ScriptStep CmdIfKeyPressed(CScriptObject& o)
{
    return IfKeyFlag(o, o.scene.input.keyPressed);
}

ScriptStep CmdIfKeyReleased(CScriptObject& o)
{
    return IfKeyFlag(o, o.scene.input.keyReleased);
}

ScriptStep CmdIfKeyHeld(CScriptObject& o)
{
    int64_t key = o.ReadOperand8();
    o.jumpTarget = static_cast<uint32_t>(o.ReadOperand24());
    int32_t expected = 1;
    if (key < 0) {
        expected = 0;
        key = -key;
    }
    if (KeyByte(o.scene.input.keyHeld, key) != expected)
        return ScriptStep::kNext;
    if (key == kStylusKey && !IsPointerInViewport(o.scene))
        return ScriptStep::kNext;
    return Branch(o);
}

ScriptStep CmdPenDownToGrid(CScriptObject& o)
{
    const int32_t vx = o.ReadRawU8();
    const int32_t vy = o.ReadRawU8();
    StylusToGrid(o, o.scene.input.pressX, o.scene.input.pressY, vx, vy);
    return ScriptStep::kNext;
}

ScriptStep CmdPointerToGrid(CScriptObject& o)
{
    const int32_t vx = o.ReadRawU8();
    const int32_t vy = o.ReadRawU8();
    const InputState& input = o.scene.input;
    // Without a pointer point the variables keep their values.
    if (input.pointerCount < 1 || input.pointerX.GetLength() < 1 || input.pointerY.GetLength() < 1)
        return ScriptStep::kNext;
    StylusToGrid(o, input.pointerX.GetData()[0], input.pointerY.GetData()[0], vx, vy);
    return ScriptStep::kNext;
}
