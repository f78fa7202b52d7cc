// A font whose glyphs are sprites of the module's object set: glyph g is sprite first + g, with
// an optional second layer at first + g + glyph count. Advances are computed once, when the
// font is built, from the sprites' widths and anchors.
#pragma once

#include <bitset>
#include <cstdint>

#include "scene/text/font.h"

class CSpriteFont : public CFont {
public:
    static constexpr int32_t kMaxGlyphs = 224;

    // value: the object set's font entry: bits 0-14 the first sprite, bit 15 single layer.
    CSpriteFont(SceneContext& context, int32_t value);

    bool IsSystemFont() const override { return false; }
    void OnDefaultSpacingChanged(int32_t oldSpacing, int32_t newSpacing) override;
    int32_t DrawText(CGraphics& graphics, const char* text, int32_t count, int32_t x, int32_t y,
                     bool fixed) override;
    int32_t CharWidth(uint8_t character) override;
    int32_t StringWidth(const char* text, int32_t count) override;
    int32_t LeftEdge(uint8_t character) override;
    int32_t Height() override;
    void SetHeight(int32_t value) override { fixedHeight_ = value; }
    void SetSpacing(int32_t value) override;

    int32_t GlyphIndex(uint8_t character) const;
    int8_t Advance(int32_t glyph) const { return advances_[glyph]; }
    bool IsSingleLayer() const { return singleLayer_; }

private:
    // Sprite measures that count a sprite outside the set as width 0, offset 0.
    int32_t Width(int64_t sprite) const;
    int32_t OffsetX(int64_t sprite) const;
    int32_t LetterSpacing() const;
    void AddToAdvances(int32_t delta);

    // Tells once per glyph that the text drew a character the font has no sprite for.
    void TellMissingGlyph(int32_t glyph, uint8_t character);

    int8_t advances_[kMaxGlyphs] = {};
    std::bitset<kMaxGlyphs> missingTold_;
    int32_t fixedHeight_ = -1;
    int32_t glyphCount_ = 192;
    bool singleLayer_ = false;
};
