/*
 * Measures and draws text as sprites of the module's object set. The constructor turns sprite
 * widths and offsets into one advance per glyph, with the default letter spacing folded in; later
 * spacing changes shift the stored advances instead of measuring again. Measuring and drawing both
 * map a character through GlyphIndex and add the current LetterSpacing on top. A sprite outside
 * the set counts as width 0, which drawing takes as a missing layer.
 */
#include "scene/text/sprite_font.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "scene/scene_context.h"
#include "scene/sprites/sprite_view.h"

CSpriteFont::CSpriteFont(SceneContext& context, int32_t value) : CFont(context)
{
    firstSprite_ = value & 0x7FFF;
    singleLayer_ = (value & 0x8000) != 0;
    glyphCount_ = context.text.fonts.glyphCount == 224 ? 224 : 192;
    const int32_t defaultSpacing = context.text.letterSpacing;
    const int64_t first = firstSprite_;
    const int64_t a = first + 33;  // the glyph of 'A'
    const int32_t leftA = OffsetX(a);
    const bool hasA = Width(a) != 0;
    for (int32_t g = 1; g < glyphCount_; ++g) {
        int32_t l0 = OffsetX(first + g);
        int32_t r0 = l0 + Width(first + g);
        int32_t l1 = OffsetX(first + g + glyphCount_);
        int32_t r1 = l1 + Width(first + g + glyphCount_);
        if (hasA) {
            if (l0 < leftA) {
                r0 -= leftA - l0;
                l0 = leftA;
            }
            if (l1 < leftA) {
                r1 -= leftA - l1;
                l1 = leftA;
            }
        }
        int32_t advance = 0;
        // With two layers the advance spans both: extents 2..10 and 1..12 with spacing 1 give 12 -
        // 1 + 1 = 12. An empty second layer is left out, since its offset alone could widen the
        // span.
        if (l1 != r1 && !singleLayer_)
            advance = std::max(r0, r1) - std::min(l0, l1) + defaultSpacing;
        else
            advance = r0 - l0 + defaultSpacing;
        advances_[g] = static_cast<int8_t>(advance);
    }
    // The space is not measured but takes two thirds of the advance of 'A', so this must follow
    // the loop: 12 with spacing 1 gives 8 + 1 = 9.
    advances_[0] = static_cast<int8_t>(advances_[33] * 2 / 3 + defaultSpacing);
    if (glyphCount_ > 128)
        advances_[128] = advances_[0];
}

void CSpriteFont::TellMissingGlyph(int32_t glyph, uint8_t character)
{
    if (missingTold_.test(static_cast<size_t>(glyph)))
        return;
    missingTold_.set(static_cast<size_t>(glyph));
    Log(kLogWarning, "the sprite font from sprite %d has no glyph for '%c' (code %d): it draws nothing",
        firstSprite_, static_cast<int32_t>(character), static_cast<int32_t>(character));
}

int32_t CSpriteFont::Width(int64_t sprite) const
{
    const CObjectSet& set = context_.moduleObjectSet;
    return sprite >= 0 && sprite < set.SpriteCount() ? set.SpriteWidth(static_cast<int32_t>(sprite)) : 0;
}

int32_t CSpriteFont::OffsetX(int64_t sprite) const
{
    const CObjectSet& set = context_.moduleObjectSet;
    return sprite >= 0 && sprite < set.SpriteCount() ? set.SpriteOffsetX(static_cast<int32_t>(sprite)) : 0;
}

int32_t CSpriteFont::LetterSpacing() const
{
    return context_.text.inTextLetterSpacing + context_.text.scriptLetterSpacing;
}

// Codes below 32 fall on glyph 0, the space. With 192 glyphs the codes 160-255 become 96-191, so
// 160-191 share glyphs with 128-159; with 224 they become 128-223. Either way the result stays
// below the glyph count.
int32_t CSpriteFont::GlyphIndex(uint8_t c) const
{
    if (c < 32)
        return 0;
    if (c < 160)
        return c - 32;
    return glyphCount_ == 192 ? c - 64 : c - 32;
}

void CSpriteFont::AddToAdvances(int32_t delta)
{
    // Glyph 0 is skipped and keeps the advance from the constructor.
    for (int32_t g = 1; g < glyphCount_; ++g)
        advances_[g] = static_cast<int8_t>(advances_[g] + delta);
}

void CSpriteFont::SetSpacing(int32_t value)
{
    // The spacing in force is read before it is overwritten, because the advances already contain
    // it: going from 1 to 3 adds 2.
    const int32_t old = GetSpacing(this, context_.text.letterSpacing);
    spacing_ = value;
    if (value != old)
        AddToAdvances(value - old);
}

void CSpriteFont::OnDefaultSpacingChanged(int32_t oldSpacing, int32_t newSpacing)
{
    if (spacing_ != kSpacingUnset)
        AddToAdvances(newSpacing - oldSpacing);
}

int32_t CSpriteFont::CharWidth(uint8_t c)
{
    return advances_[GlyphIndex(c)] + LetterSpacing();
}

int32_t CSpriteFont::StringWidth(const char* text, int32_t count)
{
    int32_t width = 0;
    if (text == nullptr)
        return 0;
    for (int32_t i = 0; (count < 0 || i < count) && text[i] != 0; ++i)
        width += CharWidth(static_cast<uint8_t>(text[i]));
    return width;
}

int32_t CSpriteFont::Height()
{
    if (fixedHeight_ != -1)
        return fixedHeight_;
    const int64_t a = int64_t{firstSprite_} + 33;
    const CObjectSet& set = context_.moduleObjectSet;
    const int32_t h = a < set.SpriteCount() ? set.SpriteHeight(static_cast<int32_t>(a)) : 0;
    // Five quarters of the height of 'A', rounded down: 12 gives 15.
    return (h * 10) >> 3;
}

int32_t CSpriteFont::LeftEdge(uint8_t c)
{
    const int32_t g = GlyphIndex(c);
    const int64_t first = firstSprite_;
    if (g == 0)
        return OffsetX(first + 33);
    const int32_t l0 = OffsetX(first + g);
    // A glyph without a second layer (width 0, as drawing and the advances take it) has no
    // edge there: its offset would pull the shift toward 0 and the glyph right of x.
    const int64_t layer1 = first + g + glyphCount_;
    if (singleLayer_ || Width(layer1) == 0)
        return l0;
    return std::min(l0, OffsetX(layer1));
}

int32_t CSpriteFont::DrawText(CGraphics& graphics, const char* text, int32_t count, int32_t x,
                              int32_t y, bool fixed)
{
    if (text == nullptr)
        return x;
    if (count == -1)
        count = static_cast<int32_t>(std::strlen(text));
    CObjectSet& set = context_.moduleObjectSet;
    // The first character's left edge is taken off the whole text, so the first glyph starts at x
    // and the others keep their anchors.
    const int32_t shift = LeftEdge(static_cast<uint8_t>(text[0]));
    const bool blended = SpriteBlendOn(context_);
    for (int32_t i = 0; i < count && text[i] != 0; ++i) {
        const int32_t g = GlyphIndex(static_cast<uint8_t>(text[i]));
        for (int32_t layer = 0; layer < 2; ++layer) {
            const int64_t sprite = int64_t{firstSprite_} + g + layer * glyphCount_;
            // An empty first layer skips the second as well, but the character still advances x
            // below.
            if (Width(sprite) == 0) {
                if (layer == 0 && g != 0)
                    TellMissingGlyph(g, static_cast<uint8_t>(text[i]));
                break;
            }
            set.DrawSprite(graphics, static_cast<int32_t>(sprite), x - shift, y, blended);
        }
        // Fixed pitch uses the advance of glyph 16, the digit 0 (code 48).
        x += (fixed ? advances_[16] : advances_[g]) + LetterSpacing();
    }
    return x;
}
