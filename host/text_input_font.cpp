/*
 * Loads a sans face at a pixel height and hands out its characters as cached 8-bit coverage
 * bitmaps. Load comes first, as it sets the size and metrics that Glyph relies on, and a later
 * Load empties the cache. Without a usable face, metrics and glyphs are made from the pixel
 * height, so callers can draw either way.
 */
#include "host/text_input_font.h"

#include "host/font_match.h"
#include "host/freetype_library.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace host {

struct TextInputFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face belongs to the library, so it must go first.
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            DoneFreeTypeLibrary(library);
    }
};

TextInputFont::TextInputFont() = default;
// Defined here because unique_ptr needs the complete Face to delete it.
TextInputFont::~TextInputFont() = default;

bool TextInputFont::Load(int pixelHeight)
{
    face_.reset();
    cache_.clear();
    pixelHeight_ = pixelHeight > 4 ? pixelHeight : 4;
    // Fallback metrics, which hold if a step below fails: height 16 gives ascent 12 and line
    // height 20.
    ascent_ = pixelHeight_ * 4 / 5;
    lineHeight_ = pixelHeight_ + pixelHeight_ / 4;
    auto face = std::make_unique<Face>();
    if (NewFreeTypeLibrary(&face->library) != 0)
        return false;
    std::string file = MatchFaceFile("sans-serif", false, false);
    if (file.empty() || FT_New_Face(face->library, file.c_str(), 0, &face->face) != 0) {
        face->face = nullptr;
        if (FT_New_Face(face->library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face->face) != 0) {
            face->face = nullptr;
            return false;
        }
    }
    if (FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixelHeight_)) != 0)
        return false;
    // FreeType gives these in 1/64 pixel, so 960 >> 6 is 15.
    ascent_ = static_cast<int>(face->face->size->metrics.ascender >> 6);
    lineHeight_ = static_cast<int>(face->face->size->metrics.height >> 6);
    face_ = std::move(face);
    return true;
}

bool TextInputFont::IsLoaded() const
{
    return face_ != nullptr;
}

const BoxGlyph& TextInputFont::Glyph(char32_t ch)
{
    auto found = cache_.find(ch);
    if (found != cache_.end())
        return found->second;
    BoxGlyph g;
    if (face_ && FT_Load_Char(face_->face, ch, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = face_->face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = static_cast<int>(slot->advance.x >> 6);
        // A space has no bitmap and takes the other branch, which leaves nothing to draw but keeps
        // the advance.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && g.width > 0 && g.height > 0) {
            g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
            for (int y = 0; y < g.height; ++y) {
                const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
                for (int x = 0; x < g.width; ++x)
                    g.coverage[static_cast<size_t>(y * g.width + x)] = row[x];
            }
        } else {
            g.width = g.height = 0;
        }
    } else {
        // No face: an outlined box per character.
        g.width = pixelHeight_ / 2;
        g.height = ascent_;
        g.left = 1;
        g.top = ascent_;
        g.advance = g.width + 2;
        g.coverage.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                if (x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1)
                    g.coverage[static_cast<size_t>(y * g.width + x)] = 255;
            }
        }
    }
    // Map entries stay in place when others are added, so a returned reference lasts until the
    // next Load.
    return cache_.emplace(ch, std::move(g)).first->second;
}

}  // namespace host
