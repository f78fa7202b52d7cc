// Drawing commands: shapes, lines, arcs, clip and exclusion rectangles, blend weights.

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/engine_settings.h"
#include "core/log.h"
#include "core/memory.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/level_view.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// Start of a box of size s aligned at p: 0 starts there, 1 centres, 2 ends; others count as 0.
int64_t AlignStart(int64_t p, int32_t s, int32_t align)
{
    if (align == 1)
        return p - (s >> 1);
    if (align == 2)
        return p - s;
    return p;
}

// A grid size in pixels; a positive size that converts to 0 still draws one pixel.
int32_t GridSizeMin1(int32_t g, int32_t cell)
{
    const int32_t p = GridToPixels(g, cell);
    return p == 0 && g > 0 ? 1 : p;
}

bool IsRleDevice(const CScriptObject& o)
{
    const EngineSettings* settings = o.scene.services.GetSettings();
    return settings && settings->IsRleDevice();
}

// Runs the visibility test with the position at the box's top-left, then puts it back.
bool CheckVisibleAt(CScriptObject& o, int64_t left, int64_t top)
{
    const int32_t x = o.x;
    const int32_t y = o.y;
    o.x = Narrow(left);
    o.y = Narrow(top);
    const bool visible = CheckVisible(o);
    o.x = x;
    o.y = y;
    return visible;
}

}  // namespace

void BufferShape(CScriptObject& o, int32_t kind, int32_t w, int32_t h, int32_t halign,
                 int32_t valign)
{
    if (kind == 12 && w == 0 && h == 0) {
        o.scene.render.exclusion = DrawClip{};
        return;
    }
    const int64_t left = AlignStart(o.x, w, halign);
    const int64_t top = AlignStart(o.y, h, valign);
    o.spriteBox[0] = Narrow(left);
    o.spriteBox[1] = Narrow(left + w);
    o.spriteBox[2] = Narrow(top);
    o.spriteBox[3] = Narrow(top + h);
    // A clip rectangle is recorded even when its box is out of view.
    if (!CheckVisibleAt(o, left, top) && kind != 13)
        return;
    o.scene.drawList.RecordShape(o.gridMode != 0 ? 1 : 0, kind, o.screenX, o.screenY, w, h);
    MarkLevelDrawn(o.scene);
}

void BufferArcShape(CScriptObject& o, int32_t kind, int32_t w, int32_t h, int32_t a, int32_t b)
{
    const int64_t left = int64_t{o.x} - (w >> 1);
    const int64_t top = int64_t{o.y} - (h >> 1);
    o.spriteBox[0] = Narrow(left);
    o.spriteBox[1] = Narrow(left + w);
    o.spriteBox[2] = Narrow(top);
    o.spriteBox[3] = Narrow(top + h);
    if (!CheckVisibleAt(o, left, top))
        return;
    const int32_t world = o.gridMode != 0 ? 1 : 0;
    if (kind == 8 || kind == 9)
        o.scene.drawList.RecordArc(world, kind, o.screenX, o.screenY, w, h, a, b);
    else
        o.scene.drawList.RecordRoundRect(world, kind, o.screenX, o.screenY, w, h, a, b);
    MarkLevelDrawn(o.scene);
}

ScriptStep CmdGridRect(CScriptObject& o)
{
    const int32_t outline = o.ReadOperand16();
    const int32_t w = GridSizeMin1(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridSizeMin1(o.ReadOperand16(), o.cellHeight);
    const int32_t halign = o.ReadOperand16();
    const int32_t valign = o.ReadOperand16();
    if (w >= 1 && h >= 1)
        BufferShape(o, outline != 0 ? 6 : 7, w, h, halign, valign);
    return ScriptStep::kNext;
}

ScriptStep CmdDrawLine(CScriptObject& o)
{
    const int32_t w = GridSizeMin1(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridSizeMin1(o.ReadOperand16(), o.cellHeight);
    BufferShape(o, 15, w, h, 0, 0);
    return ScriptStep::kNext;
}

// clip_rect (13) and exclusion_rect (12).
ScriptStep CmdGridBox(CScriptObject& o, int32_t kind)
{
    const int32_t w = GridToPixels(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridToPixels(o.ReadOperand16(), o.cellHeight);
    const int32_t halign = o.ReadOperand16();
    const int32_t valign = o.ReadOperand16();
    BufferShape(o, kind, w, h, halign, valign);
    return ScriptStep::kNext;
}

// An arc, or with roundRect nonzero a rounded rectangle (corner size a x b, at least 0).
ScriptStep CmdArcOrRoundRect(CScriptObject& o, int32_t roundRect)
{
    const int32_t outline = o.ReadOperand16();
    const int32_t w = GridSizeMin1(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridSizeMin1(o.ReadOperand16(), o.cellHeight);
    int32_t a = o.ReadOperand16();
    int32_t b = o.ReadOperand16();
    if (w == 0 || h == 0)
        return ScriptStep::kNext;
    if (roundRect == 0) {
        BufferArcShape(o, outline != 0 ? 8 : 9, w, h, a, b);
    } else {
        a = std::max(a, 0);
        b = std::max(b, 0);
        BufferArcShape(o, outline != 0 ? 10 : 11, w, h, a, b);
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSetBlendWeights(CScriptObject& o)
{
    const int32_t source = o.ReadOperand8();
    const int32_t destination = o.ReadOperand8();
    for (int channel = 0; channel < 3; ++channel) {
        o.blendWeights[2 * channel] = static_cast<int16_t>(source);
        o.blendWeights[2 * channel + 1] = static_cast<int16_t>(destination);
    }
    o.scene.drawList.RecordColorTransform(source, destination);
    return ScriptStep::kNext;
}

ScriptStep CmdSetChannelBlend(CScriptObject& o)
{
    const int32_t channel = o.ReadOperand8();
    const int32_t source = o.ReadOperand8();
    const int32_t destination = o.ReadOperand8();
    // A channel other than red, green or blue names no weight.
    if (!IsRleDevice(o) || channel < 0 || channel > 2)
        return ScriptStep::kNext;
    o.blendWeights[2 * channel] = static_cast<int16_t>(source);
    o.blendWeights[2 * channel + 1] = static_cast<int16_t>(destination);
    o.scene.drawList.RecordChannelTransform(source, destination, channel);
    return ScriptStep::kNext;
}

ScriptStep CmdGfxLine(CScriptObject& o)
{
    const int32_t dx = o.ReadOperand16();
    const int32_t dy = o.ReadOperand16();
    BufferShape(o, 15, dx, dy, 0, 0);
    return ScriptStep::kNext;
}

// gfx_box (kind 12, exclusion) and clip_set (kind 13, clip), sizes in pixels.
ScriptStep CmdPixelBox(CScriptObject& o, int32_t kind)
{
    const int32_t w = o.ReadOperand16();
    const int32_t h = o.ReadOperand16();
    const int32_t halign = o.ReadOperand16();
    const int32_t valign = o.ReadOperand16();
    BufferShape(o, kind, w, h, halign, valign);
    return ScriptStep::kNext;
}

ScriptStep CmdGfxRect(CScriptObject& o)
{
    const int32_t outline = o.ReadOperand16();
    const int32_t w = o.ReadOperand16();
    const int32_t h = o.ReadOperand16();
    const int32_t halign = o.ReadOperand16();
    const int32_t valign = o.ReadOperand16();
    BufferShape(o, outline != 0 ? 6 : 7, w, h, halign, valign);
    return ScriptStep::kNext;
}

void BufferText(CScriptObject& o, int32_t kind, int32_t halign, int32_t valign, int32_t line,
                int32_t value)
{
    int64_t left = o.x;
    int64_t right = o.x;
    int64_t top = o.y;
    int64_t bottom = o.y;
    if (kind == 3 || kind == 4) {
        const int32_t w = o.scene.textTable.LineWidth(line);
        const int32_t h = o.scene.textTable.LineHeight(line);
        // Other alignment codes leave that axis a point.
        if (halign == 0) {
            right += w;
        } else if (halign == 1) {
            left -= w >> 1;
            right += w >> 1;
        } else if (halign == 2) {
            left -= w;
        }
        if (valign == 0) {
            bottom += h;
        } else if (valign == 1) {
            top -= h >> 1;
            bottom += h >> 1;
        } else if (valign == 2) {
            top -= h;
        }
    }
    o.spriteBox[0] = Narrow(left);
    o.spriteBox[1] = Narrow(right);
    o.spriteBox[2] = Narrow(top);
    o.spriteBox[3] = Narrow(bottom);
    if (!CheckVisible(o))
        return;
    o.scene.drawList.RecordText(o.gridMode != 0 ? 1 : 0, kind, o.screenX, o.screenY, halign, valign,
                                line, value);
    MarkLevelDrawn(o.scene);
}

namespace {

// The failure of a text line the table lacks, with the file that the module's text comes from
// and the lines it holds: the operand counts from 2, which is easily missed.
[[gnu::cold, gnu::noinline]] void FailTextUnit(CScriptObject& o, const char* command, int32_t line)
{
    const CTextTable& table = o.scene.textTable;
    CString8 file(table.GetFileName());
    const int32_t dot = file.LastIndexOf('.');
    if (dot >= 0)
        file = file.Substring(0, dot);
    file.Append(".txt");
    const int32_t last = table.GetLineCount() - 1;
    const int32_t operand = static_cast<int32_t>(static_cast<uint32_t>(line) + 2u);
    CString8 held = table.GetFileName().IsEmpty() ? CString8("the module loads no text file")
                    : last < 1 ? CString8::Formatted("%s holds no line after line 0", file)
                               : CString8::Formatted("%s holds lines 1 to %d", file, last);
    o.scene.services.FailWith("Invalid text unit number in object %d: %d", o.ownIndex, line);
    Log(kLogError, "%s %d asks for text line %d, but %s (the operand counts from 2, and line 0 is no text unit)",
        command, operand, line, held);
}

}  // namespace

ScriptStep CmdDrawText(CScriptObject& o)
{
    const int32_t line = o.ReadOperand8() - 2;
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    // Line 0 is not a text unit either.
    if (line < 1 || line >= o.scene.textTable.GetLineCount()) {
        FailTextUnit(o, "draw_text", line);
        return ScriptStep::kEndSlice;
    }
    BufferText(o, 3, halign, valign, line, -32768);
    return ScriptStep::kNext;
}

namespace {

// Line n - 2 of the text table, or the message, the quit request and false.
bool TextLineValid(CScriptObject& o, int32_t line)
{
    // Line 0 is not a text unit either.
    if (line >= 1 && line < o.scene.textTable.GetLineCount())
        return true;
    FailTextUnit(o, "draw_text_number", line);
    return false;
}

}  // namespace

ScriptStep CmdDrawTextNumber(CScriptObject& o)
{
    const int32_t line = static_cast<int32_t>(static_cast<uint32_t>(o.ReadOperand8()) - 2u);
    const int32_t value = o.ReadOperand8();
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    if (!TextLineValid(o, line))
        return ScriptStep::kEndSlice;
    BufferText(o, 4, halign, valign, line, value);
    return ScriptStep::kNext;
}

ScriptStep CmdDrawNumber(CScriptObject& o)
{
    const int32_t value = o.ReadOperand8();
    const uint32_t f1 = static_cast<uint32_t>(o.ReadOperand8());
    const uint32_t f2 = static_cast<uint32_t>(o.ReadOperand8());
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    BufferText(o, 5, halign, valign, static_cast<int32_t>(f1 | (f2 * 16u)), value);
    return ScriptStep::kNext;
}

ScriptStep CmdRedrawBackground(CScriptObject& o)
{
    const LevelView view = GetLevelView(o.scene);
    const int64_t cx = view.cameraX;
    const int64_t cy = view.cameraY;
    if (o.spriteBox[1] < cx || o.spriteBox[3] < cy)
        return ScriptStep::kNext;
    // The last two fields are the region's right and bottom.
    o.scene.drawList.RecordShape(o.gridMode != 0 ? 1 : 0, 14, Narrow(o.spriteBox[0] - cx),
                                 Narrow(o.spriteBox[2] - cy), Narrow(o.spriteBox[1] - cx),
                                 Narrow(o.spriteBox[3] - cy));
    return ScriptStep::kNext;
}

ScriptStep CmdSetLightValue(CScriptObject& o)
{
    const int32_t v = o.ReadOperand8();
    if (!IsRleDevice(o))
        return ScriptStep::kNext;
    o.lightValue = v;
    o.scene.drawList.RecordAlpha(v);
    return ScriptStep::kNext;
}

ScriptStep CmdLightFill(CScriptObject& o)
{
    const int32_t v = o.ReadOperand8();
    if (!IsRleDevice(o))
        return ScriptStep::kNext;
    RenderState& render = o.scene.render;
    const LevelState& level = o.scene.map;
    render.lightLevel = static_cast<uint8_t>(v);
    // The presentation reads and refills frame width x frame height bytes with rows of the frame's
    // width, so the map never holds less than that, whatever the view.
    const int64_t view = int64_t{std::max(level.ringWidth, 0)} * std::max(level.ringHeight, 0);
    const int64_t frame = int64_t{std::max(render.frameWidth, 0)} * std::max(render.frameHeight, 0);
    const int64_t bytes = std::max(view, frame);
    if (render.lightMap == nullptr || render.lightMapBytes < bytes) {
        FreeBlock(render.lightMap);
        render.lightMap = nullptr;
        render.lightMapBytes = 0;
        if (bytes > 0 && bytes <= INT32_MAX) {
            render.lightMap = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(bytes)));
            if (render.lightMap != nullptr)
                render.lightMapBytes = static_cast<uint32_t>(bytes);
        }
    }
    render.ClearLightPalette();
    if (render.lightMap != nullptr)
        std::memset(render.lightMap, render.lightLevel, render.lightMapBytes);
    return ScriptStep::kNext;
}

ScriptStep CmdLightPalette(CScriptObject& o)
{
    const int32_t t = o.ReadOperand16();
    if (!IsRleDevice(o))
        return ScriptStep::kNext;
    // The table stays where it is: the presentation reads it at every frame, and a table that
    // does not lie wholly inside the code is no palette.
    RenderState& render = o.scene.render;
    render.lightPaletteCode = &o.script.bytecode;
    render.lightPaletteOffset = t;
    return ScriptStep::kNext;
}

namespace {

// The w x h box aligned at the object's position becomes the object's box; true when it is
// visible (the object's screen position is then the box's).
bool PlaceAlignedBox(CScriptObject& o, int32_t w, int32_t h, int32_t halign, int32_t valign)
{
    const int64_t left = AlignStart(o.x, w, halign);
    const int64_t top = AlignStart(o.y, h, valign);
    o.spriteBox[0] = Narrow(left);
    o.spriteBox[1] = Narrow(left + w);
    o.spriteBox[2] = Narrow(top);
    o.spriteBox[3] = Narrow(top + h);
    return CheckVisibleAt(o, left, top);
}

}  // namespace

void BufferImage(CScriptObject& o, int32_t slot, int32_t sx, int32_t sy, int32_t w, int32_t h,
                 int32_t halign, int32_t valign)
{
    if (!PlaceAlignedBox(o, w, h, halign, valign))
        return;
    o.screenX = Narrow(int64_t{o.screenX} - sx);
    o.screenY = Narrow(int64_t{o.screenY} - sy);
    o.scene.drawList.RecordImage(o.gridMode != 0 ? 1 : 0, slot, o.screenX, o.screenY);
    MarkLevelDrawn(o.scene);
}

void SetScreenShotRect(CScriptObject& o, int32_t w, int32_t h, int32_t halign, int32_t valign)
{
    if (!PlaceAlignedBox(o, w, h, halign, valign))
        return;
    o.scene.render.screenshotRect[0] = o.screenX;
    o.scene.render.screenshotRect[1] = o.screenY;
}

ScriptStep CmdImgScreenShot(CScriptObject& o)
{
    // The slot is checked before any operand is read.
    const int32_t slot = o.script.imageSlot;
    if (!o.scene.imageSlots.Valid(slot)) {
        o.scene.services.FailWith("img_screen_shot: invalid image number: %d", slot);
        return ScriptStep::kEndSlice;
    }
    const int32_t w = GridSizeMin1(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridSizeMin1(o.ReadOperand16(), o.cellHeight);
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    RenderState& render = o.scene.render;
    render.screenshotRect[2] = w;
    render.screenshotRect[3] = h;
    render.screenshotPending = true;
    render.screenshotSlot = slot;
    SetScreenShotRect(o, w, h, halign, valign);
    return ScriptStep::kNext;
}
