#include "host/system_font.h"

#include "host/font_match.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace host {

namespace {

std::atomic<int> gTestFace{-1};  // -1: not decided yet (the environment decides on first use)

// Heights beyond this are drawn at this size: a script asking for a huge font must not make the
// rasteriser build screen-sized glyphs.
constexpr int32_t kMaxCellHeight = 512;
constexpr int32_t kDefaultCellHeight = 16;

int32_t ClampHeight(int32_t height)
{
    if (height > kMaxCellHeight)
        return kMaxCellHeight;
    if (height < -kMaxCellHeight)
        return -kMaxCellHeight;
    return height;
}

// Max-combines one glyph's coverage (a width x rows bitmap) at (x, y) into the plane.
void Stamp(TextCoverage& plane, int32_t x, int32_t y, int32_t width, int32_t rows,
           const uint8_t* bitmap, int32_t pitch)
{
    const int32_t x0 = std::max(x, plane.left);
    const int32_t y0 = std::max(y, plane.top);
    const int32_t x1 = std::min<int64_t>(int64_t{x} + width, int64_t{plane.left} + plane.width);
    const int32_t y1 = std::min<int64_t>(int64_t{y} + rows, int64_t{plane.top} + plane.height);
    for (int32_t py = y0; py < y1; ++py) {
        const uint8_t* src = bitmap + static_cast<ptrdiff_t>(py - y) * pitch + (x0 - x);
        uint8_t* dst = plane.cells.data() + static_cast<size_t>(py - plane.top) * plane.width +
                       (x0 - plane.left);
        for (int32_t px = x0; px < x1; ++px, ++src, ++dst)
            *dst = std::max(*dst, *src);
    }
}

// A face that FreeType could not open for want of memory is that failure, not a missing face
// that the test face would silently stand in for.
void ThrowIfOutOfMemory(FT_Error error)
{
    if (error == FT_Err_Out_Of_Memory)
        throw std::bad_alloc();
}

class TestFace final : public SystemFont {
public:
    TestFace(int32_t height, bool bold, bool antialiased)
        : m_(TestFaceMeasuresFor(height, bold)), antialiased_(antialiased)
    {
        // One ink box shared by every glyph but the space.
        boxWidth_ = std::max(1, m_.advance - 2);
        boxHeight_ = std::max(1, m_.ascent - 1);
        box_.assign(static_cast<size_t>(boxWidth_) * boxHeight_, 255);
        if (antialiased_) {
            for (int32_t y = 0; y < boxHeight_; ++y)
                for (int32_t x = 0; x < boxWidth_; ++x)
                    if (x == 0 || y == 0 || x == boxWidth_ - 1 || y == boxHeight_ - 1)
                        box_[static_cast<size_t>(y) * boxWidth_ + x] = 128;
        }
    }

    int32_t Ascent() const override { return m_.ascent; }
    int32_t Descent() const override { return m_.descent; }

    int32_t TextWidth(const char16_t* text, int32_t count) override
    {
        int64_t w = 0;
        for (int32_t i = 0; i < count; ++i)
            w += Advance(text[i]);
        return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
    }

    void Render(const char16_t* text, int32_t count, int32_t x, int32_t y,
                TextCoverage& plane) override
    {
        int64_t pen = x;
        for (int32_t i = 0; i < count && pen < int64_t{plane.left} + plane.width; ++i) {
            if (text[i] != u' ' && pen + 1 > INT32_MIN && pen + 1 < INT32_MAX)
                Stamp(plane, static_cast<int32_t>(pen + 1), y + 1, boxWidth_, boxHeight_,
                      box_.data(), boxWidth_);
            pen += Advance(text[i]);
        }
    }

    std::string Description() const override { return "test face"; }

private:
    int32_t Advance(char16_t c) const { return c == u' ' ? m_.spaceAdvance : m_.advance; }

    TestFaceMeasures m_;
    bool antialiased_;
    int32_t boxWidth_ = 0;
    int32_t boxHeight_ = 0;
    std::vector<uint8_t> box_;
};

class FreeTypeFace final : public SystemFont {
public:
    ~FreeTypeFace() override
    {
        if (face_ != nullptr)
            FT_Done_Face(face_);
        if (library_ != nullptr)
            FT_Done_FreeType(library_);
    }

    bool Open(const std::string& face, int32_t height, bool bold, bool italic, bool antialiased)
    {
        antialiased_ = antialiased;
        if (const FT_Error error = FT_Init_FreeType(&library_); error != 0) {
            library_ = nullptr;
            ThrowIfOutOfMemory(error);
            return false;
        }
        file_ = MatchFaceFile(face, bold, italic);
        if (file_.empty())
            return false;
        if (const FT_Error error = FT_New_Face(library_, file_.c_str(), 0, &face_); error != 0) {
            face_ = nullptr;
            ThrowIfOutOfMemory(error);
            return false;
        }
        if (!FT_IS_SCALABLE(face_))
            return false;
        FT_Size_RequestRec request{};
        // The cell height is what a positive height asks for; a negative one names the em.
        request.type = height < 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL : FT_SIZE_REQUEST_TYPE_CELL;
        const int32_t pixels = height == 0 ? kDefaultCellHeight : (height < 0 ? -height : height);
        request.height = static_cast<FT_Long>(pixels) * 64;
        if (const FT_Error error = FT_Request_Size(face_, &request); error != 0) {
            ThrowIfOutOfMemory(error);
            return false;
        }
        const FT_Size_Metrics& m = face_->size->metrics;
        ascent_ = static_cast<int32_t>((m.ascender + 63) >> 6);
        descent_ = static_cast<int32_t>((-m.descender + 63) >> 6);
        return true;
    }

    int32_t Ascent() const override { return ascent_; }
    int32_t Descent() const override { return descent_; }

    int32_t TextWidth(const char16_t* text, int32_t count) override
    {
        int64_t w = 0;
        for (int32_t i = 0; i < count; ++i)
            w += GlyphOf(text[i]).advance;
        return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
    }

    void Render(const char16_t* text, int32_t count, int32_t x, int32_t y,
                TextCoverage& plane) override
    {
        int64_t pen = x;
        const int64_t baseline = int64_t{y} + ascent_;
        for (int32_t i = 0; i < count && pen < int64_t{plane.left} + plane.width; ++i) {
            const Glyph& g = GlyphOf(text[i]);
            const int64_t gx = pen + g.left;
            const int64_t gy = baseline - g.top;
            if (g.width > 0 && gx > INT32_MIN / 2 && gx < INT32_MAX / 2 && gy > INT32_MIN / 2 &&
                gy < INT32_MAX / 2)
                Stamp(plane, static_cast<int32_t>(gx), static_cast<int32_t>(gy), g.width, g.rows,
                      g.coverage.data(), g.width);
            pen += g.advance;
        }
    }

    std::string Description() const override { return file_; }

private:
    struct Glyph {
        int32_t width = 0;
        int32_t rows = 0;
        int32_t left = 0;
        int32_t top = 0;
        int32_t advance = 0;
        std::vector<uint8_t> coverage;
    };

    const Glyph& GlyphOf(char16_t c)
    {
        auto found = cache_.find(c);
        if (found != cache_.end())
            return found->second;
        Glyph g;
        const FT_Int32 flags =
            FT_LOAD_RENDER | (antialiased_ ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
        const FT_Error error = FT_Load_Char(face_, c, flags);
        ThrowIfOutOfMemory(error);
        if (error == 0) {
            const FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int32_t>(bm.width);
            g.rows = static_cast<int32_t>(bm.rows);
            if (g.width > 0 && g.rows > 0 && bm.buffer != nullptr) {
                g.coverage.assign(static_cast<size_t>(g.width) * g.rows, 0);
                for (int32_t r = 0; r < g.rows; ++r) {
                    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                    uint8_t* out = g.coverage.data() + static_cast<size_t>(r) * g.width;
                    for (int32_t col = 0; col < g.width; ++col) {
                        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                            out[col] = (row[col >> 3] & (0x80 >> (col & 7))) != 0 ? 255 : 0;
                        else
                            out[col] = row[col];
                    }
                }
            } else {
                g.width = g.rows = 0;
            }
        }
        return cache_.emplace(c, std::move(g)).first->second;
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::string file_;
    bool antialiased_ = false;
    int32_t ascent_ = 0;
    int32_t descent_ = 0;
    std::map<char16_t, Glyph> cache_;
};

}  // namespace

namespace {

// fontconfig's configuration, loaded once for the process (by OpenSystemFont at start-up): the
// library allocates without checking while it loads it, so it must not first do that in the
// middle of a run that is short of memory. Matches are kept too.
struct FontLibrary {
    std::mutex mutex;
    bool loaded = false;
    FcConfig* config = nullptr;
    std::map<std::tuple<std::string, bool, bool>, std::string> matches;
};

FontLibrary& Library()
{
    static FontLibrary library;
    return library;
}

// Called with the library's mutex held.
void LoadLibraryLocked(FontLibrary& library)
{
    if (library.loaded)
        return;
    library.loaded = true;
    library.config = FcInitLoadConfigAndFonts();
}

std::string MatchLocked(FontLibrary& library, const std::string& face, bool bold, bool italic)
{
    LoadLibraryLocked(library);
    const auto key = std::make_tuple(face, bold, italic);
    if (auto found = library.matches.find(key); found != library.matches.end())
        return found->second;
    std::string file;
    if (library.config == nullptr)
        return file;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        throw std::bad_alloc();
    const char* family = face.empty() ? "sans-serif" : face.c_str();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(library.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(library.config, pattern, &result);
    if (match != nullptr) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    library.matches.emplace(key, file);
    return file;
}

}  // namespace

std::string MatchFaceFile(const std::string& face, bool bold, bool italic)
{
    FontLibrary& library = Library();
    std::lock_guard<std::mutex> lock(library.mutex);
    return MatchLocked(library, face, bold, italic);
}

void OpenSystemFont()
{
    if (IsSystemFontTestFace())
        return;
    FontLibrary& library = Library();
    std::lock_guard<std::mutex> lock(library.mutex);
    // The faces the program itself asks for: the phone's face in its styles, and the dialog's.
    for (const bool bold : {false, true}) {
        for (const bool italic : {false, true})
            MatchLocked(library, "Tahoma", bold, italic);
    }
    MatchLocked(library, "sans-serif", false, false);
}

void TextCoverage::Reset(int32_t x, int32_t y, int32_t w, int32_t h)
{
    left = x;
    top = y;
    width = w > 0 && h > 0 ? w : 0;
    height = w > 0 && h > 0 ? h : 0;
    cells.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

uint8_t TextCoverage::At(int32_t x, int32_t y) const
{
    if (x < left || y < top || x - left >= width || y - top >= height)
        return 0;
    return cells[static_cast<size_t>(y - top) * width + (x - left)];
}

void UseSystemFontTestFace(bool on)
{
    gTestFace.store(on ? 1 : 0);
}

bool IsSystemFontTestFace()
{
    int v = gTestFace.load();
    if (v < 0) {
        const char* env = std::getenv("CORVELLO_TEST_FACE");
        v = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
        int expected = -1;
        gTestFace.compare_exchange_strong(expected, v);
        v = gTestFace.load();
    }
    return v == 1;
}

TestFaceMeasures TestFaceMeasuresFor(int32_t height, bool bold)
{
    height = ClampHeight(height);
    TestFaceMeasures m;
    if (height < 0) {
        m.ascent = -height;
        m.descent = -height / 4;
    } else {
        const int32_t cell = height == 0 ? kDefaultCellHeight : height;
        m.descent = cell / 5;
        m.ascent = cell - m.descent;
    }
    const int32_t cell = m.ascent + m.descent;
    m.advance = std::max(1, cell / 2) + (bold ? 1 : 0);
    m.spaceAdvance = std::max(1, cell / 4) + (bold ? 1 : 0);
    return m;
}

std::unique_ptr<SystemFont> SystemFont::Open(const std::string& face, int32_t height, bool bold,
                                             bool italic, bool antialiased)
{
    height = ClampHeight(height);
    if (!IsSystemFontTestFace()) {
        auto ft = std::make_unique<FreeTypeFace>();
        if (ft->Open(face, height, bold, italic, antialiased))
            return ft;
    }
    return std::make_unique<TestFace>(height, bold, antialiased);
}

}  // namespace host
