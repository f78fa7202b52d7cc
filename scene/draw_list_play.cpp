// Playing the frame's draw list onto a graphics context.
#include <algorithm>

#include "core/log.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/render_state.h"
#include "scene/back_buf.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/sprites/object_set.h"
#include "scene/scene_context.h"
#include "scene/text/font_table.h"
#include "scene/text/system_font.h"
#include "scene/text/text_table.h"

namespace {

// The value PrintLine takes for "this line carries no number".
constexpr int32_t kNoNumber = -999999;
// The highest value of the 16-bit font field, far above the 32 font slots, so it can never be
// mistaken for a slot number.
constexpr uint32_t kEngineDefaultFont = 0xFFFF;

// True for opcodes 1 to 17 and 25 to 30, whose opcode is followed by the world flag and two 20-bit
// coordinates. The answer must match what the recorders write: a wrong one shifts every later read
// by 41 bits and turns the rest of the list into noise.
bool IsPositioned(int32_t op)
{
    return (op >= drawop::kSprite && op <= drawop::kImage) ||
           (op >= drawop::kGradient && op <= drawop::kSpriteTransformed);
}

// Sprites, texts and background regions apply the view borders in their own drawing, and the
// transformed commands never.
bool TakesViewBorders(int32_t op)
{
    switch (op) {
    case drawop::kSprite:
    case drawop::kSpriteBlended:
    case drawop::kText:
    case drawop::kTextNumber:
    case drawop::kNumber:
    case drawop::kBackgroundRegion:
    case drawop::kImageTransformed:
    case drawop::kSpriteTransformed:
        return false;
    // What remains among the positioned commands is shapes, lines, clips, the exclusion and
    // untransformed images; Play adds the borders to these itself.
    default:
        return true;
    }
}

// Blend weights count in 128ths: 100 percent gives 128, 50 gives 64, and 33 gives 42 because the
// division truncates.
int16_t PercentToWeight(int32_t percent)
{
    return static_cast<int16_t>(static_cast<int64_t>(percent) * 128 / 100);
}

// Narrows (x, y, w, h) to the rectangle from (left, top) to (right, bottom), exclusive.
void Narrow(int64_t& x, int64_t& y, int64_t& w, int64_t& h, int64_t left, int64_t top,
            int64_t right, int64_t bottom)
{
    // Moving the left edge inwards keeps the right edge where it was, so the width shrinks by the
    // same amount: x 10, w 50 against left 20 becomes x 20, w 40.
    if (left > x) {
        w -= left - x;
        x = left;
    }
    if (top > y) {
        h -= top - y;
        y = top;
    }
    // This comes after the left edge has settled, since the new width is measured from it. A
    // rectangle wholly outside ends with a zero or negative size, which callers must test for.
    if (x + w > right)
        w = right - x;
    if (y + h > bottom)
        h = bottom - y;
}

// Clamping keeps a far-off position on its own side of the screen, where a plain cast would wrap
// it round to the opposite one.
int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The 64-bit delta makes the sum 64-bit as well, so it cannot overflow before it is clamped.
int32_t Offset(int32_t base, int64_t delta)
{
    return Saturate(base + delta);
}

}  // namespace

bool IntersectAndSetClip(CGraphics* graphics, const RenderState& render, int32_t x, int32_t y,
                         int32_t w, int32_t h)
{
    // 64 bits: positions from scripts reach the 20-bit limits and sizes come on top.
    int64_t cx = x, cy = y, cw = w, ch = h;
    const DrawClip& clip = render.clip;
    // Without a clip only the drawing bounds limit the rectangle; its corners must not be used
    // then, as they would cut everything away.
    if (!clip.IsNone())
        Narrow(cx, cy, cw, ch, clip.x0, clip.y0, clip.x1, clip.y1);
    // These are the bounds of the current target: BeginImageTarget replaces them with the image's
    // own rectangle, so the same code serves the frame and an image.
    const FrameRect& bounds = render.fullRect;
    Narrow(cx, cy, cw, ch, bounds.x, bounds.y, static_cast<int64_t>(bounds.x) + bounds.width,
           static_cast<int64_t>(bounds.y) + bounds.height);
    // The clip is set even when nothing is left, so a caller that ignores the result does not go
    // on drawing under the previous command's clip.
    graphics->SetClip(Saturate(cx), Saturate(cy), Saturate(cw), Saturate(ch));
    return cw >= 1 && ch >= 1;
}

CImage* CDrawList::SlotImage(int32_t slot) const
{
    return scene_.imageSlots.Image(slot);
}

void CDrawList::DrawImage(CGraphics* graphics, int32_t slot, int32_t x, int32_t y)
{
    Log(kLogDrawTrace, "img num=%d x=%d y=%d", slot, x, y);
    // The slot is looked up at playback, so the image drawn is the one it holds now, not the one
    // it held when the command was recorded.
    CImage* image = SlotImage(slot);
    if (image == nullptr)
        return;
    RenderState& render = scene_.render;
    const int32_t w = image->GetWidth();
    const int32_t h = image->GetHeight();
    // Draws the whole image at its own position each time; the clip set just before decides which
    // part appears.
    const auto draw = [&] {
        if (render.blendOn)
            graphics->DrawImageBlended(image, x, y, 0, render.blendWeights);
        else
            graphics->DrawImage(image, x, y, 0);
    };
    const DrawClip& ex = render.exclusion;
    // The right and bottom edges are exclusive and kept in 64 bits, because a saturated position
    // near the 32-bit limit plus the size could overflow.
    const int64_t right = static_cast<int64_t>(x) + w;
    const int64_t bottom = static_cast<int64_t>(y) + h;
    const bool excluded = !ex.IsNone() && !render.exclusionSuspended;
    // Edges that only touch do not count as overlap: an image from 0 to 10 beside an exclusion
    // starting at 10 is drawn in one piece.
    if (!excluded || !(right > ex.x0 && x < ex.x1 && y < ex.y1 && bottom > ex.y0)) {
        if (IntersectAndSetClip(graphics, render, x, y, w, h))
            draw();
        return;
    }
    // Around the rectangle, band by band; the side bands span the whole height, so the corners
    // are drawn twice.
    struct Band {
        bool present;
        int64_t x, y, w, h;
    };
    // For a 100 x 100 image at (0, 0) and an exclusion from (20, 30) to (60, 70), the bands are 30
    // rows at the top, 30 rows from y 70, 20 columns at the left and 40 columns from x 60. When
    // the exclusion covers the whole image no band is present and nothing is drawn.
    const Band bands[] = {
        {y < ex.y0 && ex.y0 < bottom, x, y, w, static_cast<int64_t>(ex.y0) - y},
        {y < ex.y1 && ex.y1 < bottom, x, ex.y1, w, bottom - ex.y1},
        {x < ex.x0 && ex.x0 < right, x, y, static_cast<int64_t>(ex.x0) - x, h},
        {x < ex.x1 && ex.x1 < right, ex.x1, y, right - ex.x1, h},
    };
    for (const Band& band : bands) {
        if (!band.present)
            continue;
        if (!IntersectAndSetClip(graphics, render, Saturate(band.x), Saturate(band.y),
                                 Saturate(band.w), Saturate(band.h)))
            return;
        draw();
    }
}

void CDrawList::DrawImageTransformed(CGraphics* graphics, int32_t slot, int32_t x, int32_t y,
                                     int32_t angle, int32_t scaleX, int32_t scaleY,
                                     int32_t pivotX, int32_t pivotY)
{
    CImage* image = SlotImage(slot);
    if (image == nullptr)
        return;
    // No clip is set here and the exclusion rectangle is not consulted; PlayCommand sets the clip
    // before calling.
    graphics->DrawImageTransformed(image, x, y, 0, 0, image->GetWidth(), image->GetHeight(),
                                   angle, scaleX, scaleY, pivotX, pivotY, 0);
}

void CDrawList::SetFontColors(uint32_t font, uint32_t textColor, uint32_t outlineColor)
{
    RenderState& render = scene_.render;
    // This must be tested before the slot range, which would reject the number as too large.
    if (font == kEngineDefaultFont) {
        render.defaultTextColor = static_cast<uint16_t>(textColor);
        render.defaultOutlineColor = static_cast<uint16_t>(outlineColor);
        return;
    }
    // A 16-bit number names any of the 32 slots only when it is below 32 and the slot holds a
    // font; only system fonts have colours of their own.
    if (font >= static_cast<uint32_t>(FontTable::kSlots))
        return;
    // The cast below is valid only after IsSystemFont has confirmed the type; colours sent to an
    // empty slot or another kind of font are dropped.
    CFont* entry = scene_.text.fonts.Get(static_cast<int32_t>(font));
    if (entry != nullptr && entry->IsSystemFont())
        static_cast<CSystemFont*>(entry)->SetColours(textColor, outlineColor);
}

// Each turn of the loop reads the opcode, the position header if there is one and the remaining
// fields, then works out the position and hands over to PlayCommand. Clip, blend, light, font
// colours and target are state that lasts for the commands after them, so the list must be played
// in order.
void CDrawList::Play(CGraphics* graphics, CObjectSet* objectSet)
{
    RenderState& render = scene_.render;
    const SceneConventions& conventions = scene_.conventions;
    scene_.textTable.SetDrawList(this, conventions.worldDrawPositions);

    frameGraphics_ = graphics;
    targetGraphics_.reset();
    // Saved before the first command, because EndImageTarget restores these at the end of the list
    // even when no image target was ever opened.
    savedTargetWidth_ = render.areaWidth;
    savedTargetHeight_ = render.areaHeight;
    savedBounds_ = render.fullRect;

    // This must come before the first ReadBits: it terminates the list and rewinds the cursor,
    // which until now stood at the recording position.
    StartReading();
    // Only the counter goes back to zero; the string entries themselves are left untouched here.
    frameStringCount_ = 0;
    // The machine's blend carries over from frame to frame; the scripts set theirs every frame.
    if (!conventions.tickClearsDrawList)
        render.blendOn = false;

    for (;;) {
        // A failed read returns 0, which is also kEnd, so running past the written words ends the
        // playback just as a proper end does.
        const auto op = static_cast<int32_t>(ReadBits(drawbits::kOpcode, false));
        if (op == drawop::kEnd || readFailed_)
            break;
        // Chosen anew for every command, since a kTarget command creates or destroys the target's
        // graphics and a pointer kept from an earlier turn could dangle.
        CGraphics* g = targetGraphics_ ? targetGraphics_.get() : frameGraphics_;

        bool world = false;
        int32_t x = 0, y = 0;
        // The order of flag, x and y is that of PackHeader; the coordinates are signed, as
        // positions left of or above the origin are recorded too.
        if (IsPositioned(op)) {
            world = ReadBits(drawbits::kWorld, false) != 0;
            x = ReadSigned(drawbits::kCoordinate);
            y = ReadSigned(drawbits::kCoordinate);
        }
        // All fields are read before the pass filter can skip the command, so that the cursor
        // stands on the next opcode either way.
        DrawCommand c = ReadCommandFields(op);
        // A command cut by the end of the words written is not played, nor anything after it.
        if (readFailed_)
            break;

        if (IsPositioned(op)) {
            render.commandWorld = world;
            // 64 bits: the camera and the offsets come from scripts.
            int64_t px = x, py = y;
            // World positions become screen positions by subtracting the camera: x 500 with the
            // camera at 420 gives 80. When the convention is off, the flag still selects borders
            // and passes but the camera is not applied.
            if (conventions.worldDrawPositions && world) {
                px -= CameraX();
                py -= CameraY();
            }
            // The bounds' origin is added for world and screen commands alike; inside an image
            // target it is (0, 0), so positions there count from the image's corner.
            px += render.fullRect.x;
            py += render.fullRect.y;
            // With a left border of 32, a screen rectangle at x 10 moves to 42 here, while a
            // sprite at x 10 passes through unchanged.
            if (!world && TakesViewBorders(op)) {
                px += ViewBorderLeft();
                py += ViewBorderTop();
            }
            x = Saturate(px);
            y = Saturate(py);
            // Filter 1 skips world commands, 2 skips screen commands, and other values play both.
            // Commands without a position, such as blend, light and target, are never filtered, so
            // their state is set in either pass.
            const bool filtered = (render.passFilter == 1 && world) ||
                                  (render.passFilter == 2 && !world);
            if (filtered && op != drawop::kImageTransformed && op != drawop::kSpriteTransformed)
                continue;
        }
        PlayCommand(op, c, g, objectSet, x, y);
    }

    // Covers a list that ends, or breaks off, while an image is still the target; otherwise the
    // render state would keep the image's size and bounds.
    EndImageTarget();
    scene_.textTable.SetDrawList(this, false);
}

// The words hold neither field tags nor command lengths, so each case must consume exactly the
// widths its recorder wrote, in the same order. Fields a command does not have stay 0.
CDrawList::DrawCommand CDrawList::ReadCommandFields(int32_t op)
{
    DrawCommand c;
    // Sizes are unsigned, 0 to 2047.
    const auto size = [this] { return static_cast<int32_t>(ReadBits(drawbits::kSize, false)); };
    const auto transform = [this, &c] {
        // The angle is unsigned, 0 to 4095. Scales and pivots are signed, -2048 to 2047, which
        // holds the recorded scale limit of 1000 either way.
        c.angle = static_cast<int32_t>(ReadBits(drawbits::kTransform, false));
        c.scaleX = ReadSigned(drawbits::kTransform);
        c.scaleY = ReadSigned(drawbits::kTransform);
        c.pivotX = ReadSigned(drawbits::kTransform);
        c.pivotY = ReadSigned(drawbits::kTransform);
    };
    switch (op) {
    case drawop::kSprite:
    case drawop::kSpriteBlended:
        c.index = static_cast<int32_t>(ReadBits(drawbits::kSprite, false));
        break;
    case drawop::kSpriteTransformed:
        c.index = static_cast<int32_t>(ReadBits(drawbits::kSprite, false));
        transform();
        break;
    case drawop::kText:
    case drawop::kTextNumber:
    case drawop::kNumber:
        c.hAlign = static_cast<int32_t>(ReadBits(drawbits::kAlign, false));
        c.vAlign = static_cast<int32_t>(ReadBits(drawbits::kAlign, false));
        c.font = static_cast<int32_t>(ReadBits(drawbits::kFont, false));
        // The id and the value are sign-extended; 31 bits hold values from -1073741824 to
        // 1073741823.
        c.index = ReadSigned(drawbits::kLineId);
        c.value = ReadSigned(drawbits::kTextValue);
        break;
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
    case drawop::kLine:
    case drawop::kArc:
    case drawop::kFillArc:
    case drawop::kRoundRect:
    case drawop::kFillRoundRect:
    case drawop::kGradient:
    case drawop::kFade:
        ReadShapeFields(op, c);
        break;
    case drawop::kExclusion:
    case drawop::kClip:
    case drawop::kBackgroundRegion:
    case drawop::kIntersectClip:
        c.w = size();
        c.h = size();
        break;
    case drawop::kImage:
        c.index = static_cast<int32_t>(ReadBits(drawbits::kImageSlot, false));
        break;
    case drawop::kImageTransformed:
        c.index = static_cast<int32_t>(ReadBits(drawbits::kImageSlot, false));
        transform();
        break;
    case drawop::kBlendAll:
        c.source = ReadSigned(drawbits::kPercent);
        c.destination = ReadSigned(drawbits::kPercent);
        break;
    case drawop::kBlendChannel:
        c.source = ReadSigned(drawbits::kPercent);
        c.destination = ReadSigned(drawbits::kPercent);
        c.channel = static_cast<int32_t>(ReadBits(drawbits::kChannel, false));
        break;
    case drawop::kLight:
        c.value = ReadSigned(drawbits::kLight);
        break;
    case drawop::kFontColors:
        // Read unsigned, so that a field of all ones arrives as 65535 and equals
        // kEngineDefaultFont; sign-extended it would be -1.
        c.font = static_cast<int32_t>(ReadBits(drawbits::kFontColor, false));
        c.textColor = static_cast<int32_t>(ReadBits(drawbits::kFontColor, false));
        c.outlineColor = static_cast<int32_t>(ReadBits(drawbits::kFontColor, false));
        break;
    case drawop::kReserved:
        // The result is dropped, but the read is needed to bring the cursor to the next opcode.
        ReadBits(drawbits::kReserved, false);
        break;
    case drawop::kBackgroundMode:
        c.value = static_cast<int32_t>(ReadBits(drawbits::kBackgroundMode, false));
        break;
    case drawop::kClipSave:
        c.value = static_cast<int32_t>(ReadBits(drawbits::kClipSave, false));
        break;
    case drawop::kTarget:
        // Signed, unlike the slot of the image commands, because -1 means a return to the frame;
        // the slots it can name therefore end at 511.
        c.index = ReadSigned(drawbits::kImageSlot);
        break;
    // Every 5-bit opcode except kEnd has a case above, and Play stops at kEnd before calling this.
    default:
        break;
    }
    return c;
}

void CDrawList::ReadShapeFields(int32_t op, DrawCommand& c)
{
    const auto size = [this] { return static_cast<int32_t>(ReadBits(drawbits::kSize, false)); };
    const auto color = [this](int32_t* rgb) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = static_cast<int32_t>(ReadBits(drawbits::kColor, false));
    };
    switch (op) {
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
        c.w = size();
        c.h = size();
        color(c.rgb);
        break;
    case drawop::kLine:
        // Signed, unlike the other shapes' sizes, so that a line can run left or up; each delta
        // spans -1024 to 1023.
        c.w = ReadSigned(drawbits::kSize);
        c.h = ReadSigned(drawbits::kSize);
        color(c.rgb);
        break;
    case drawop::kArc:
    case drawop::kFillArc:
    case drawop::kRoundRect:
    case drawop::kFillRoundRect:
        c.w = size();
        c.h = size();
        // Rounded rectangles share this layout and hold their corner width and height in these two
        // fields.
        c.arcStart = ReadSigned(drawbits::kArcStart);
        c.arcExtent = static_cast<int32_t>(ReadBits(drawbits::kArcExtent, false));
        color(c.rgb);
        break;
    case drawop::kGradient:
        c.w = size();
        c.h = size();
        color(c.rgb);
        color(c.rgb2);
        break;
    case drawop::kFade:
        c.w = size();
        c.h = size();
        color(c.rgb);
        // The destination weight comes first in the words, although FillFade takes the colour
        // weight first.
        c.bottomDestination = ReadSigned(drawbits::kFadeWeight);
        c.bottomColor = ReadSigned(drawbits::kFadeWeight);
        break;
    default:
        break;
    }
}

void CDrawList::BeginImageTarget(int32_t slot)
{
    CImage* image = SlotImage(slot);
    if (image == nullptr)
        return;
    RenderState& render = scene_.render;
    // The saved frame values are not touched here, so opening a second image while one is active
    // still leads back to the frame, not to the first image.
    targetGraphics_ = std::make_unique<CGraphics>(image);
    render.areaWidth = image->GetWidth();
    render.areaHeight = image->GetHeight();
    render.fullRect = {0, 0, image->GetWidth(), image->GetHeight()};
}

void CDrawList::EndImageTarget()
{
    RenderState& render = scene_.render;
    // With this pointer empty, Play picks the frame's graphics again for the next command. Calling
    // this with no image open is harmless once Play has saved the frame's values.
    targetGraphics_.reset();
    render.areaWidth = savedTargetWidth_;
    render.areaHeight = savedTargetHeight_;
    render.fullRect = savedBounds_;
}

void CDrawList::PlayCommand(int32_t op, const DrawCommand& c, CGraphics* g, CObjectSet* objectSet,
                            int32_t x, int32_t y)
{
    RenderState& render = scene_.render;
    const DrawClip& clip = render.clip;
    // Taken before the command runs; a blend command changes the flag for later commands only.
    const bool blend = render.blendOn;
    switch (op) {
    case drawop::kSprite:
    case drawop::kSpriteBlended:
        // Opcode 2 asks for blended drawing even while the blend is off; opcode 1 follows the
        // current state.
        if (objectSet != nullptr)
            objectSet->DrawSprite(*g, c.index, x, y, op == drawop::kSpriteBlended || blend);
        break;
    case drawop::kText:
    case drawop::kTextNumber:
        scene_.textTable.PrintLine(g, c.font, x, y, c.hAlign, c.vAlign, c.index,
                                   op == drawop::kText ? kNoNumber : c.value);
        break;
    // Here the index is no line id but two packed numbers, the low 4 bits and the rest: 35 is
    // passed on as 3 and 2.
    case drawop::kNumber:
        scene_.textTable.PrintNumber(g, c.font, x, y, c.hAlign, c.vAlign, c.value, c.index & 15,
                                     c.index >> 4);
        break;
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kGradient:
    case drawop::kFade:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
    case drawop::kArc:
    case drawop::kFillArc:
    case drawop::kRoundRect:
    case drawop::kFillRoundRect:
    case drawop::kLine:
        PlayShape(op, c, g, x, y);
        break;
    case drawop::kExclusion:
    case drawop::kClip:
    case drawop::kIntersectClip:
    case drawop::kClipSave:
        PlayClip(op, c, x, y);
        break;
    case drawop::kBackgroundRegion:
        // For this command w and h hold the right and bottom edges, hence the order x, right, y,
        // bottom.
        scene_.backgroundBuffer.DrawRegion(g, x, c.w, y, c.h);
        break;
    case drawop::kImage:
        // Counted per command, before it is known whether the slot holds an image or any of it is
        // visible.
        scene_.services.AddImagesDrawn(1);
        DrawImage(g, c.index, x, y);
        break;
    case drawop::kImageTransformed:
        // The clip is stored as corners but SetClip takes a size, so x0 40 and x1 200 give a width
        // of 160. It is set as it stands, without narrowing to the drawing bounds.
        g->SetClip(clip.x0, clip.y0, Offset(clip.x1, -int64_t{clip.x0}),
                   Offset(clip.y1, -int64_t{clip.y0}));
        DrawImageTransformed(g, c.index, x, y, c.angle, c.scaleX, c.scaleY, c.pivotX, c.pivotY);
        break;
    case drawop::kSpriteTransformed:
        g->SetClip(clip.x0, clip.y0, Offset(clip.x1, -int64_t{clip.x0}),
                   Offset(clip.y1, -int64_t{clip.y0}));
        if (objectSet != nullptr)
            objectSet->DrawSpriteTransformed(*g, c.index, x, y, c.angle, c.scaleX, c.scaleY,
                                             c.pivotX, c.pivotY, blend);
        break;
    case drawop::kBlendAll:
    case drawop::kBlendChannel:
        PlayBlend(op, c);
        break;
    case drawop::kLight:
        render.lightValue = static_cast<int16_t>(c.value);
        break;
    case drawop::kFontColors:
        SetFontColors(static_cast<uint32_t>(c.font), static_cast<uint32_t>(c.textColor),
                      static_cast<uint32_t>(c.outlineColor));
        Log(kLogDrawTrace, "alpha src = %d, dst = %d", c.textColor,
            c.outlineColor);
        break;
    case drawop::kBackgroundMode:
        scene_.backgroundBuffer.SetMode(c.value);
        break;
    case drawop::kTarget:
        if (c.index == -1)
            EndImageTarget();
        else
            BeginImageTarget(c.index);
        break;
    default:
        break;
    }
}

void CDrawList::PlayShape(int32_t op, const DrawCommand& c, CGraphics* g, int32_t x, int32_t y)
{
    RenderState& render = scene_.render;
    const int16_t* weights = render.blendWeights;
    const bool blend = render.blendOn;
    switch (op) {
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kGradient:
    case drawop::kFade:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
        // The result is ignored here and in the other cases: the shape call is made even when the
        // clip leaves nothing.
        IntersectAndSetClip(g, render, render.fullRect.x, render.fullRect.y, render.areaWidth,
                            render.areaHeight);
        g->SetColor(c.rgb[0], c.rgb[1], c.rgb[2]);
        switch (op) {
        case drawop::kRect:
            blend ? g->DrawRectBlended(x, y, c.w, c.h, weights, &render)
                  : g->DrawRect(x, y, c.w, c.h, &render);
            break;
        case drawop::kFillRect:
            blend ? g->FillRectBlended(x, y, c.w, c.h, weights, &render)
                  : g->FillRect(x, y, c.w, c.h, &render);
            break;
        case drawop::kGradient:
            blend ? g->FillGradientBlended(x, y, c.w, c.h, weights, c.rgb2[0], c.rgb2[1], c.rgb2[2],
                                           &render)
                  : g->FillGradient(x, y, c.w, c.h, c.rgb2[0], c.rgb2[1], c.rgb2[2], &render);
            break;
        case drawop::kFade:
            // The top edge takes its weights from the current blend, red's pair standing for all
            // channels, or 128 and 0 when the blend is off. The bottom weights come from the
            // command and are passed on unconverted.
            g->FillFade(x, y, c.w, c.h, blend ? weights[0] : 128, blend ? weights[1] : 0,
                        c.bottomColor, c.bottomDestination);
            break;
        case drawop::kEllipse:
            blend ? g->DrawEllipseBlended(x, y, c.w, c.h, weights) : g->DrawEllipse(x, y, c.w, c.h);
            break;
        default:
            blend ? g->FillEllipseBlended(x, y, c.w, c.h, weights) : g->FillEllipse(x, y, c.w, c.h);
            break;
        }
        break;
    case drawop::kArc:
    case drawop::kFillArc:
        IntersectAndSetClip(g, render, 0, 0, render.areaWidth, render.areaHeight);
        g->SetColor(c.rgb[0], c.rgb[1], c.rgb[2]);
        if (op == drawop::kFillArc)
            blend ? g->FillArcBlended(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render)
                  : g->FillArc(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render);
        else
            blend ? g->DrawArcBlended(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render)
                  : g->DrawArc(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render);
        break;
    case drawop::kRoundRect:
    case drawop::kFillRoundRect:
        IntersectAndSetClip(g, render, 0, 0, render.areaWidth, render.areaHeight);
        g->SetColor(c.rgb[0], c.rgb[1], c.rgb[2]);
        // Rounded rectangles have no blended form: under a blend they are not drawn.
        if (blend)
            break;
        if (op == drawop::kFillRoundRect)
            g->FillRoundRect(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render);
        else
            g->DrawRoundRect(x, y, c.w, c.h, c.arcStart, c.arcExtent, &render);
        break;
    case drawop::kLine:
        IntersectAndSetClip(g, render, 0, 0, render.areaWidth, render.areaHeight);
        g->SetColor(c.rgb[0], c.rgb[1], c.rgb[2]);
        // A line is drawn plain even under a blend. The end point is start plus delta: x 100 with
        // dx -30 ends at 70.
        g->DrawLine(x, y, Offset(x, c.w), Offset(y, c.h));
        break;
    default:
        break;
    }
}

void CDrawList::PlayClip(int32_t op, const DrawCommand& c, int32_t x, int32_t y)
{
    RenderState& render = scene_.render;
    DrawClip& clip = render.clip;
    switch (op) {
    case drawop::kExclusion:
        // Stored as corners with exclusive right and bottom edges, already in target coordinates:
        // x 10 with w 50 becomes 10 to 60.
        render.exclusion = {x, y, Offset(x, c.w), Offset(y, c.h)};
        break;
    case drawop::kClip:
        // A zero width or height is how a list removes the clip.
        if (c.w == 0 || c.h == 0)
            clip = {};
        else
            clip = {x, y, Offset(x, c.w), Offset(y, c.h)};
        break;
    case drawop::kIntersectClip:
        // Equal corners mean that no clip is set, so there is nothing to intersect and the
        // rectangle becomes the clip.
        if (clip.x0 == clip.x1 && clip.y0 == clip.y1) {
            clip = {x, y, Offset(x, c.w), Offset(y, c.h)};
        } else {
            // Rectangles that lie apart give crossed edges: 0 to 50 with 80 to 120 leaves x0 80
            // and x1 50. That still counts as a clip, and Narrow turns it into a width of -30, so
            // nothing passes.
            clip.x0 = std::max(clip.x0, x);
            clip.y0 = std::max(clip.y0, y);
            clip.x1 = std::min(clip.x1, Offset(x, c.w));
            clip.y1 = std::min(clip.y1, Offset(y, c.h));
        }
        break;
    case drawop::kClipSave:
        // There is a single saved clip, not a stack: a second save overwrites the first, and
        // restoring does not use it up.
        if (c.value != 0)
            render.savedClip = clip;
        else
            clip = render.savedClip;
        break;
    default:
        break;
    }
}

void CDrawList::PlayBlend(int32_t op, const DrawCommand& c)
{
    RenderState& render = scene_.render;
    const int16_t* weights = render.blendWeights;
    switch (op) {
    case drawop::kBlendAll:
        // The weights lie in pairs, source then destination, for red, green and blue.
        for (int ch = 0; ch < 3; ++ch) {
            render.blendWeights[2 * ch] = PercentToWeight(c.source);
            render.blendWeights[2 * ch + 1] = PercentToWeight(c.destination);
        }
        // 100 and 0 is ordinary opaque drawing, so the flag goes off and the plain drawing calls
        // are used.
        render.blendOn = !(c.source == 100 && c.destination == 0);
        Log(kLogDrawTrace, "alpha src = %d, dst = %d", c.source,
            c.destination);
        break;
    case drawop::kBlendChannel: {
        // Only red, green and blue exist, whatever the words say.
        if (c.channel > 2)
            break;
        render.blendWeights[2 * c.channel] = PercentToWeight(c.source);
        render.blendWeights[2 * c.channel + 1] = PercentToWeight(c.destination);
        // The blend goes off only when all three pairs are back at 128 and 0: resetting red while
        // green is still at 50 percent leaves it on. The exact comparison works because only 100
        // percent converts to 128 and only 0 to 0.
        bool plain = true;
        for (int ch = 0; ch < 3; ++ch)
            plain = plain && weights[2 * ch] == 128 && weights[2 * ch + 1] == 0;
        render.blendOn = !plain;
        Log(kLogDrawTrace, "alpha channel %d, src = %d, dst = %d",
            c.channel, c.source, c.destination);
        break;
    }
    default:
        break;
    }
}
