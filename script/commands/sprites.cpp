// Sprite and animation commands.

#include <algorithm>
#include <climits>
#include <memory>

#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/deco_sprite.h"
#include "script/level_view.h"
#include "script/order_list.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// The first text must be a format with two integer places, filled with the sprite value and then
// the command number. The second entry adds the object and its tile, so that the failing script
// can be found.
void LogSpriteFault(CScriptObject& o, const char* first, int32_t sprite)
{
    EngineServices& services = o.scene.services;
    services.FailWith(first, sprite, o.command);
    Log(kLogError, "at ObjectID: %d (xTile: %d ; yTile: %d", o.ownIndex, o.column,
        o.row);
}

// The shared body of the three animation commands: frames of m sprites each, n frames, shown d
// slices each (negative d plays backwards); b selects which sprites of a frame are drawn.
void AnimateSprites(CScriptObject& o, bool pingPong)
{
    const int32_t a = o.ReadOperand8();
    const int32_t n = o.ReadOperand8();
    const int32_t m = o.ReadOperand8();
    // The sign carries the direction and the size carries the duration: -3 plays backwards with
    // three slices a frame.
    int32_t d = o.ReadOperand8();
    int32_t reverse = 0;
    if (d < 0) {
        reverse = 1;
        d = -d;
    }
    // In ping-pong mode the phase stored on the object decides the direction, and the sign of d is
    // dropped.
    if (pingPong)
        reverse = o.pingPongPhase;

    // Offset of the first sprite of the last frame: 4 frames of 2 sprites give 6. It is computed
    // in 64 bits so that large operands cannot overflow.
    const int64_t lastFrame = (int64_t{n} - 1) * m;
    // The running countdown goes on only while base and direction are unchanged and slices remain.
    // Otherwise it is reloaded, but the offset returns to the start only for a new base or
    // direction. When just the countdown has run out, the offset was already moved by the call
    // before and must be kept.
    if (!(a == o.animBaseSprite && reverse == o.animReverse && o.animFramesUntilAdvance > 0)) {
        o.animFramesUntilAdvance = d;
        if (a != o.animBaseSprite || reverse != o.animReverse)
            o.animFrameOffset = reverse ? Narrow(lastFrame) : 0;
    }
    o.animReverse = reverse;
    const uint32_t b = static_cast<uint32_t>(o.ReadOperand8());
    o.animBaseSprite = a;
    // Taken before the offset moves, so this call draws the current frame and the steps below
    // prepare the next one.
    const int64_t first = int64_t{o.animFrameOffset} + a;

    // With d = 3 the countdown goes 2, 1, 0 and the third call moves the offset by one frame of m
    // sprites. With d = 0 it goes straight to -1 and is reloaded by the next call, so the frame
    // stands still.
    o.animFramesUntilAdvance -= 1;
    if (o.animFramesUntilAdvance == 0)
        o.animFrameOffset = Narrow(int64_t{o.animFrameOffset} + (reverse ? -int64_t{m} : m));
    // Wraps the offset at either end. With 4 frames of 2 sprites, going forwards from 6 gives 8
    // and wraps to 0; going backwards from 0 gives -2 and wraps to 6.
    if (o.animFrameOffset >= int64_t{n} * m) {
        if (pingPong) {
            // The flipped phase makes the next ping-pong call see a changed direction, so the test
            // near the top then sets the offset to the first frame of that direction.
            o.pingPongPhase ^= 1;
            o.animFrameOffset = Narrow(lastFrame);
        } else {
            o.animFrameOffset = 0;
        }
    } else if (o.animFrameOffset < 0) {
        if (pingPong) {
            o.pingPongPhase ^= 1;
            o.animFrameOffset = m;
        } else {
            o.animFrameOffset = Narrow(lastFrame);
        }
    }

    // b has 32 bits: no more sprites than that per frame.
    const int32_t count = std::clamp(m, 0, 32);
    // The first drawn sprite's box is copied, not merged, because merging with the zero box would
    // stretch the result towards the level's origin. If b selects nothing, the object ends up with
    // an all-zero box.
    bool any = false;
    int32_t box[4] = {};
    for (int32_t i = 0; i < count; ++i) {
        // Bit i of b selects sprite i of the frame: b = 5 draws the first and the third.
        if (((b >> i) & 1) == 0)
            continue;
        // SetSprite has to come first, because it fills the box that BufferSprite tests for
        // visibility. Each sprite is therefore tested on its own box, and the joined box replaces
        // it only after the loop.
        SetSprite(o, Narrow(first + i), -1, -1);
        BufferSprite(o, false);
        if (!any) {
            std::copy(o.spriteBox, o.spriteBox + 4, box);
            any = true;
        } else {
            box[0] = std::min(box[0], o.spriteBox[0]);
            box[1] = std::max(box[1], o.spriteBox[1]);
            box[2] = std::min(box[2], o.spriteBox[2]);
            box[3] = std::max(box[3], o.spriteBox[3]);
        }
    }
    std::copy(box, box + 4, o.spriteBox);
}

}  // namespace

// There are 64 grid units to a cell: g = 32 with a 24-pixel cell gives 1536 >> 7 = 12. The product
// is formed in 64 bits, and the shift rounds negative values down, not towards zero.
int32_t GridToPixels(int32_t g, int32_t cell)
{
    return Narrow((int64_t{g} * cell * 2) >> 7);
}

void SetSprite(CScriptObject& o, int32_t s, int32_t halign, int32_t valign)
{
    // Stored before the checks, so a negative number stays on the object, where BufferSprite
    // refuses it. After either fault the size and box are still those of the earlier sprite.
    o.sprite = s;
    if (s < 0) {
        LogSpriteFault(o, "Negative value at setSprite (value: %d) in Command: %d", s);
        return;
    }
    const CObjectSet& set = o.scene.moduleObjectSet;
    if (!set.IsLoaded()) {
        LogSpriteFault(o, "Sprites not loaded at setSprite (value: %d) in Command: %d", s);
        return;
    }
    // A sprite beyond the set has no size and no offset.
    int32_t w = 0;
    int32_t h = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    if (s < set.SpriteCount()) {
        w = set.SpriteWidth(s);
        h = set.SpriteHeight(s);
        dx = set.SpriteOffsetX(s);
        dy = set.SpriteOffsetY(s);
    }
    o.spriteWidth = w;
    o.spriteHeight = h;
    // Only halign picks the branch; valign is not looked at when halign is -1.
    if (halign == -1) {
        o.spriteBox[0] = Narrow(int64_t{o.x} + dx);
        o.spriteBox[2] = Narrow(int64_t{o.y} + dy);
    } else {
        // The sprite's offset is taken off first, then half or all of its size. With o.x = 100, an
        // offset of 4 and a width of 20, halign 1 gives 86 and halign 2 gives 76.
        int64_t x = int64_t{o.x} - dx;
        int64_t y = int64_t{o.y} - dy;
        if (halign == 1)
            x -= w >> 1;
        else if (halign == 2)
            x -= w;
        if (valign == 1)
            y -= h >> 1;
        else if (valign == 2)
            y -= h;
        o.x = Narrow(x);
        o.y = Narrow(y);
        o.spriteBox[0] = Narrow(x - (w >> 1));
        o.spriteBox[2] = Narrow(y - (h >> 1));
    }
    o.spriteBox[1] = Narrow(int64_t{o.spriteBox[0]} + w);
    o.spriteBox[3] = Narrow(int64_t{o.spriteBox[2]} + h);
}

// Works out the screen position and tells whether the sprite is to be drawn, leaving the answer in
// o.visible as well. It relies on the box from SetSprite. If the level view is not shown, the
// screen position keeps its old value.
bool CheckVisible(CScriptObject& o)
{
    o.visible = 0;
    const LevelView view = GetLevelView(o.scene);
    if (!view.shown)
        return false;
    // In grid mode the position is relative to the grid's origin, not the camera, and nothing is
    // culled.
    if (o.gridMode != 0) {
        o.screenX = Narrow(int64_t{o.x} + o.gridOriginX);
        o.screenY = Narrow(int64_t{o.y} + o.gridOriginY);
        o.visible = 1;
        return true;
    }
    int64_t sx = o.x;
    int64_t left = o.spriteBox[0];
    int64_t right = o.spriteBox[1];
    // 1024 means the object moves with the level. For other values position and box are shifted
    // together, so that after the camera is subtracted screenX equals o.x minus the parallax
    // camera. The vertical axis has no such shift.
    if (o.parallax != 1024) {
        const int64_t shift = int64_t{view.cameraX} - ParallaxCameraX(view, o.parallax);
        sx += shift;
        left += shift;
        right += shift;
    }
    o.screenX = Narrow(sx - view.cameraX);
    o.screenY = Narrow(int64_t{o.y} - view.cameraY);
    const FrameRect& bounds = o.scene.render.fullRect;
    const int64_t bx = int64_t{view.cameraX} + bounds.x;
    const int64_t by = int64_t{view.cameraY} + bounds.y;
    const int64_t top = o.spriteBox[2];
    const int64_t bottom = o.spriteBox[3];
    // A box that just touches the edge still counts as visible. With the camera at 100, bounds.x 0
    // and a view width of 240, a left edge of 340 is kept and 341 is culled; on the other side a
    // right edge of 100 is kept and 99 is culled.
    if (left > bx + view.viewWidth || top > by + view.viewHeight ||
        (left < view.cameraX && right < bx) || (top < view.cameraY && bottom < by))
        return false;
    o.visible = 1;
    return true;
}

// Puts the object's current sprite into the draw list at the screen position CheckVisible has just
// computed. A culled sprite returns first, so it is neither recorded nor reported when negative,
// and the level is not marked as drawn.
void BufferSprite(CScriptObject& o, bool blended)
{
    if (!CheckVisible(o))
        return;
    if (o.sprite < 0) {
        o.scene.services.FailWith("Negative value %d at bufferSprite", o.sprite);
        return;
    }
    CheckSpriteHeld(o.scene, o.sprite);
    const int32_t world = o.gridMode != 0 ? 1 : 0;
    if (blended)
        o.scene.drawList.RecordSpriteBlended(world, o.sprite, o.screenX, o.screenY);
    else
        o.scene.drawList.RecordSprite(world, o.sprite, o.screenX, o.screenY);
    MarkLevelDrawn(o.scene);
}

void BufferSpriteTransformed(CScriptObject& o, int32_t sprite, int32_t angle, int32_t scaleX,
                             int32_t scaleY, int32_t pivotX, int32_t pivotY)
{
    // The visibility test uses the object's box, so SetSprite must have run for this sprite
    // beforehand.
    if (!CheckVisible(o))
        return;
    CheckSpriteHeld(o.scene, sprite);
    o.scene.drawList.RecordSpriteTransformed(o.gridMode != 0 ? 1 : 0, sprite, o.screenX, o.screenY,
                                             angle, scaleX, scaleY, pivotX, pivotY);
    MarkLevelDrawn(o.scene);
}

ScriptStep CmdDrawSprite(CScriptObject& o)
{
    SetSprite(o, o.ReadOperand8(), -1, -1);
    BufferSprite(o, false);
    return ScriptStep::kNext;
}

ScriptStep CmdDrawSpriteYield(CScriptObject& o)
{
    // The inner command's kNext is dropped; ending the slice is the only difference from
    // CmdDrawSprite.
    CmdDrawSprite(o);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdAnimSpritesYield(CScriptObject& o)
{
    AnimateSprites(o, false);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdAnimSprites(CScriptObject& o)
{
    AnimateSprites(o, false);
    return ScriptStep::kNext;
}

ScriptStep CmdAnimSpritesPingPong(CScriptObject& o)
{
    AnimateSprites(o, true);
    return ScriptStep::kNext;
}

// Shows the next sprite on every run, with no duration: base 10 and count 3 give 10, 11, 12, 10.
// The object has one counter for all its cycles, and it moves on even when the sprite is culled.
ScriptStep CmdAnimCycle(CScriptObject& o)
{
    const int32_t base = o.ReadOperand8();
    const int32_t count = o.ReadOperand8();
    // Tested before drawing, so a counter left over from a longer cycle restarts at the base. A
    // count of 0 or less shows the base each time.
    if (o.animStepCounter >= count)
        o.animStepCounter = 0;
    SetSprite(o, Narrow(int64_t{base} + o.animStepCounter), -1, -1);
    BufferSprite(o, false);
    o.animStepCounter += 1;
    return ScriptStep::kNext;
}

// Only sets the sprite, its size and its box; nothing is put into the draw list here.
ScriptStep CmdSetSpriteYield(CScriptObject& o)
{
    SetSprite(o, o.ReadOperand8(), -1, -1);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdSpriteBlended(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const EngineSettings* settings = o.scene.services.GetSettings();
    // On other devices, or without settings, the command reads its operand and leaves the object's
    // sprite and box alone.
    if (settings && settings->IsRleDevice()) {
        SetSprite(o, s, -1, -1);
        BufferSprite(o, true);
    }
    return ScriptStep::kNext;
}

// o.other holds either an object index, 0 or more, or the complement of a deco slot, which is
// negative: -4 stands for slot 3. An object is only marked as ended, while a deco sprite is
// deleted at once. An object that names itself is left alone.
ScriptStep CmdKillOther(CScriptObject& o)
{
    ScriptState& script = o.script;
    const int32_t other = o.other;
    if (other == o.ownIndex)
        return ScriptStep::kNext;
    if (other >= 0) {
        // Only a slot of the object table can be ended.
        if (other < static_cast<int32_t>(script.objects.size())) {
            CScriptObject* target = script.objects[static_cast<size_t>(other)].get();
            if (target && target->ownIndex != -1 && !target->killProtection)
                target->ended = 1;
        }
        return ScriptStep::kNext;
    }
    const int32_t d = ~other;
    if (d >= static_cast<int32_t>(script.decoSprites.size())) {
        o.scene.services.FailWith("Invalid deco sprite");
        return ScriptStep::kEndSlice;
    }
    script.decoSprites[static_cast<size_t>(d)].reset();
    return ScriptStep::kNext;
}

ScriptStep CmdGfxSpriteAt(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    // SetSprite moves o.x and o.y when aligning, and BufferSprite needs the moved values, so the
    // old position is put back only after buffering.
    const int32_t x = o.x;
    const int32_t y = o.y;
    SetSprite(o, s, halign, valign);
    BufferSprite(o, false);
    o.x = x;
    o.y = y;
    return ScriptStep::kNext;
}

// A sprite's size in pixels, or in cells when grid is nonzero.
ScriptStep CmdGfxSpriteSize(CScriptObject& o, int32_t grid)
{
    const int32_t s = o.ReadOperand8();
    const int32_t vw = o.ReadRawU8();
    const int32_t vh = o.ReadRawU8();
    const CObjectSet& set = o.scene.moduleObjectSet;
    int32_t w = 0;
    int32_t h = 0;
    // Asks the set directly instead of calling SetSprite, so the object's own sprite stays as it
    // is. An unknown sprite gives size 0 by 0 and no fault.
    if (s >= 0 && set.IsLoaded() && s < set.SpriteCount()) {
        w = set.SpriteWidth(s);
        h = set.SpriteHeight(s);
    }
    if (grid != 0) {
        w = GridToPixels(w, o.cellWidth);
        h = GridToPixels(h, o.cellHeight);
    }
    setVar(o, vw, w);
    setVar(o, vh, h);
    return ScriptStep::kNext;
}

ScriptStep CmdGfxSpriteTransformed(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const int32_t angle = o.ReadOperand8();
    const int32_t sx = o.ReadOperand8();
    const int32_t sy = o.ReadOperand8();
    const int32_t px = o.ReadOperand8();
    const int32_t py = o.ReadOperand8();
    const int32_t x = o.x;
    const int32_t y = o.y;
    // Supplies the box that BufferSpriteTransformed needs for its visibility test.
    SetSprite(o, s, -1, -1);
    BufferSpriteTransformed(o, s, angle, sx, sy, px, py);
    o.x = x;
    o.y = y;
    return ScriptStep::kNext;
}

namespace {

// Deletes the deco sprites whose position lies in the cell-sized rectangle at (x, y); F counts
// them.
void KillDecosInCell(CScriptObject& o, int32_t x, int32_t y)
{
    ScriptState& script = o.script;
    // The far edges are exclusive: with x = 32 and a cell width of 16, positions 32 to 47 match
    // and 48 belongs to the next cell.
    const int64_t right = int64_t{x} + o.cellWidth;
    const int64_t bottom = int64_t{y} + o.cellHeight;
    const int32_t slots = std::min<int32_t>(script.decoSlotCount, static_cast<int32_t>(script.decoSprites.size()));
    int32_t killed = 0;
    for (int32_t d = 0; d < slots; ++d) {
        auto& deco = script.decoSprites[static_cast<size_t>(d)];
        if (!deco || deco->x < x || deco->x >= right || deco->y < y || deco->y >= bottom)
            continue;
        // The slot becomes empty but decoSlotCount stays, so CmdDecoSprite can fill the gap later.
        deco.reset();
        ++killed;
    }
    o.accumulator = killed;
}

// A cell coordinate times the cell size, cut to 16 bits as the deco positions are.
int32_t CellEdge(int32_t cell, int32_t size)
{
    // Unsigned multiplication wraps without undefined behaviour, and the cast keeps the low 16
    // bits: cell 3000 times 16 is 48000, which becomes -17536.
    return static_cast<int16_t>(static_cast<uint32_t>(cell) * static_cast<uint32_t>(size));
}

}  // namespace

// Creates a deco sprite from the object's current state. The lowest empty slot in use so far is
// taken first; only when there is none does the slot count grow. On success o.other names the new
// sprite, so CmdKillOther can delete it.
ScriptStep CmdDecoSprite(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const int32_t p = o.ReadOperand8();
    SetSprite(o, s, -1, -1);

    ScriptState& script = o.script;
    const int32_t tableSize = static_cast<int32_t>(script.decoSprites.size());
    int32_t slot = -1;
    for (int32_t d = 0; d < std::min(script.decoSlotCount, tableSize); ++d) {
        if (!script.decoSprites[static_cast<size_t>(d)]) {
            slot = d;
            break;
        }
    }
    if (slot < 0) {
        const EngineSettings* settings = o.scene.services.GetSettings();
        // The setting and the table size both limit growth. Without settings the limit is 0, so
        // only gaps can be filled.
        const int64_t limit = std::min<int64_t>(settings ? settings->GetMaxDecoSprites() : 0, tableSize);
        if (script.decoSlotCount < limit) {
            // The new slot's order entry lies beyond the walked part of the list.
            const int64_t entry = int64_t{script.objectSlotCount} + script.decoSlotCount;
            if (entry >= 0 && entry < static_cast<int64_t>(script.orderList.size()))
                script.orderList[static_cast<size_t>(entry)] = ScriptState::kFreeOrderEntry;
            slot = script.decoSlotCount++;
        }
    }
    if (slot < 0) {
        Log(kLogError, "decosprite: Too many decosprite objects used!");
        return ScriptStep::kNext;
    }
    // The priority fills the upper 16 bits of the key: 3 becomes 196608. Shifting as unsigned
    // keeps a negative p well defined.
    const int32_t key = static_cast<int32_t>(static_cast<uint32_t>(p) << 16);
    auto deco = std::make_unique<CDecoSprite>(o.scene, o.spriteBox[0], o.spriteBox[1], o.spriteBox[2],
                                              o.spriteBox[3], o.x, o.y, o.sprite, key);
    deco->parallax = o.parallax;
    std::copy(o.blendWeights, o.blendWeights + 6, deco->blendWeights);
    deco->lightValue = o.lightValue;
    // The slot is filled before its complement goes into the order list, so the entry never names
    // an empty slot at the moment it is inserted.
    script.decoSprites[static_cast<size_t>(slot)] = std::move(deco);
    InsertIntoOrderList(o, ~slot);
    o.other = ~slot;
    return ScriptStep::kNext;
}

ScriptStep CmdKillDecosAtCell(CScriptObject& o)
{
    const int32_t col = o.ReadOperand8();
    const int32_t row = o.ReadOperand8();
    KillDecosInCell(o, CellEdge(col, o.cellWidth), CellEdge(row, o.cellHeight));
    return ScriptStep::kNext;
}

ScriptStep CmdKillDecosAtSight(CScriptObject& o)
{
    KillDecosInCell(o, CellEdge(o.script.sightColumn, o.cellWidth), CellEdge(o.script.sightRow, o.cellHeight));
    return ScriptStep::kNext;
}

ScriptStep CmdChangePalette(CScriptObject& o)
{
    const int32_t sprite = getVar(o, o.ReadRawU8());
    const int32_t table = o.ReadOperand24();
    const int32_t count = o.ReadOperand8();
    CObjectSet& set = o.scene.moduleObjectSet;
    // Three bytes a colour, all inside the bytecode, for a sprite of the set; otherwise nothing.
    const int64_t bytes = int64_t{count} * 3;
    const int64_t length = o.script.bytecode.GetLength();
    if (count <= 0 || table < 0 || table + bytes > length || !set.IsLoaded() || sprite < 0 ||
        sprite >= set.SpriteCount())
        return ScriptStep::kNext;
    set.ChangePalette(sprite, o.script.bytecode.GetData() + table, count);
    return ScriptStep::kNext;
}
