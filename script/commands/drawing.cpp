// Drawing commands: shapes, lines, arcs, clip and exclusion rectangles, blend weights.

#include <algorithm>
#include <climits>

#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/level_view.h"
#include "script/script_object.h"

namespace {

int32_t Narrow(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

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

ScriptStep CmdArcShape(CScriptObject& o)
{
    const int sub = o.ReadRawU8();
    if (sub != 0 && sub != 1)
        return ScriptStep::kNext;
    const int32_t outline = o.ReadOperand16();
    const int32_t w = GridSizeMin1(o.ReadOperand16(), o.cellWidth);
    const int32_t h = GridSizeMin1(o.ReadOperand16(), o.cellHeight);
    int32_t a = o.ReadOperand16();
    int32_t b = o.ReadOperand16();
    if (w == 0 || h == 0)
        return ScriptStep::kNext;
    if (sub == 0) {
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

// gfx_util: the sub-command byte becomes the command code (the sprite messages print it).
ScriptStep CmdGfxUtil(CScriptObject& o)
{
    const int sub = o.ReadRawU8();
    o.command = sub;
    switch (sub) {
    case 0:
        return CmdPixelMove(o);
    case 1: {
        const int32_t dx = o.ReadOperand16();
        const int32_t dy = o.ReadOperand16();
        BufferShape(o, 15, dx, dy, 0, 0);
        return ScriptStep::kNext;
    }
    case 2: {
        const int32_t w = o.ReadOperand16();
        const int32_t h = o.ReadOperand16();
        const int32_t halign = o.ReadOperand16();
        const int32_t valign = o.ReadOperand16();
        BufferShape(o, 12, w, h, halign, valign);
        return ScriptStep::kNext;
    }
    case 3: {
        const int32_t outline = o.ReadOperand16();
        const int32_t w = o.ReadOperand16();
        const int32_t h = o.ReadOperand16();
        const int32_t halign = o.ReadOperand16();
        const int32_t valign = o.ReadOperand16();
        BufferShape(o, outline != 0 ? 6 : 7, w, h, halign, valign);
        return ScriptStep::kNext;
    }
    case 4:
        return CmdViewBorders(o);
    case 5:
        return CmdPendingViewBorders(o);
    case 6:
    case 7:
    case 8:
    case 9:
        return SpriteUtility(o, sub);
    case 10:
        for (int k = 0; k < 4; ++k)
            (void)o.ReadOperand8();
        return ScriptStep::kNext;
    case 12:
        (void)o.ReadOperand8();
        return ScriptStep::kNext;
    default:
        return ScriptStep::kNext;
    }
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

ScriptStep CmdDrawText(CScriptObject& o)
{
    const int32_t line = o.ReadOperand8() - 2;
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    // Line 0 is not a text unit either.
    if (line < 1 || line >= o.scene.textTable.GetLineCount()) {
        Log(o.scene.services.Owner(), kLogError, "Invalid text unit number in object %d: %d",
            o.ownIndex, line);
        o.scene.services.RequestQuit(0);
        return ScriptStep::kEndSlice;
    }
    BufferText(o, 3, halign, valign, line, -32768);
    return ScriptStep::kNext;
}
