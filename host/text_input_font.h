// The face the text-input box writes with: the desktop's sans face through fontconfig and
// FreeType, rendered as 8-bit coverage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace host {

struct BoxGlyph {
    int width = 0;
    int height = 0;
    int left = 0;     // from the pen to the bitmap's left edge
    int top = 0;      // from the baseline up to the bitmap's top row
    int advance = 0;  // pixels
    std::vector<uint8_t> coverage;
};

class TextInputFont {
public:
    TextInputFont();
    ~TextInputFont();
    TextInputFont(const TextInputFont&) = delete;
    TextInputFont& operator=(const TextInputFont&) = delete;

    // False when no face could be opened (glyphs are then drawn as outlined boxes).
    bool Load(int pixelHeight);
    bool IsLoaded() const;
    // The glyph of a character; a character the face lacks gives its missing-glyph box.
    const BoxGlyph& Glyph(char32_t ch);
    int Ascent() const { return ascent_; }
    int LineHeight() const { return lineHeight_; }

private:
    struct Face;
    std::unique_ptr<Face> face_;
    std::map<char32_t, BoxGlyph> cache_;
    int pixelHeight_ = 0;
    int ascent_ = 0;
    int lineHeight_ = 0;
};

}  // namespace host
