#include "host/system_font.h"

#include "host/font_match.h"
#include "host/freetype_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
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
            DoneFreeTypeLibrary(library_);
    }

    bool Open(const std::string& face, int32_t height, bool bold, bool italic, bool antialiased)
    {
        antialiased_ = antialiased;
        if (const FT_Error error = NewFreeTypeLibrary(&library_); error != 0) {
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

// The desktop's faces as fontconfig gave them when the font library was opened, once for the
// process (OpenSystemFont, at start-up). fontconfig allocates without checking the result in
// places, so a run never reaches it again afterwards: a run short of memory in mid-run fails
// where it says so, never inside the library.
struct InstalledFace {
    std::string family;  // lower case
    int weight = 0;
    int slant = 0;
    std::string file;
};

struct FontLibrary {
    std::mutex mutex;
    bool opened = false;
    std::vector<InstalledFace> installed;
    std::map<std::tuple<std::string, bool, bool>, std::string> matches;
    std::string failure;  // why the opening found nothing
};

FontLibrary& Library()
{
    static FontLibrary library;
    return library;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// fontconfig's own choice for the name, with the desktop's substitutions (Tahoma becomes an
// installed sans face).
std::string FontconfigMatch(FcConfig* config, const std::string& family, bool bold, bool italic)
{
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        throw std::bad_alloc();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match != nullptr) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// The scalable faces installed, under each of their family names.
void ListInstalled(FcConfig* config, std::vector<InstalledFace>& installed)
{
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_FILE, static_cast<char*>(nullptr));
    FcFontSet* set = nullptr;
    if (pattern != nullptr && objects != nullptr) {
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        set = FcFontList(config, pattern, objects);
    }
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    if (set == nullptr)
        throw std::bad_alloc();
    try {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            int weight = FC_WEIGHT_REGULAR;
            int slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
            FcChar8* family = nullptr;
            for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k) {
                if (family != nullptr)
                    installed.push_back({Lower(reinterpret_cast<const char*>(family)), weight, slant,
                                         reinterpret_cast<const char*>(file)});
            }
        }
    } catch (...) {
        FcFontSetDestroy(set);
        throw;
    }
    FcFontSetDestroy(set);
}

// The opening's findings as they cross from the child: fields each a 32-bit length and the
// bytes; "M" family bold italic file for a match, "F" family weight slant file for an installed
// face, "E" at the end.
void PutField(std::string& out, const std::string& field)
{
    const uint32_t size = static_cast<uint32_t>(field.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += field;
}

bool TakeField(const std::string& in, size_t& at, std::string& field)
{
    uint32_t size = 0;
    if (in.size() - at < sizeof size)
        return false;
    std::memcpy(&size, in.data() + at, sizeof size);
    at += sizeof size;
    if (in.size() - at < size)
        return false;
    field.assign(in, at, size);
    at += size;
    return true;
}

// What the opening found, as the child writes it.
std::string OpeningRecords()
{
    std::string out;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config != nullptr) {
        // The faces the program asks for itself: the phone's face and the dialog's.
        for (const char* family : {"Tahoma", "sans-serif"}) {
            for (const bool bold : {false, true}) {
                for (const bool italic : {false, true}) {
                    PutField(out, "M");
                    PutField(out, family);
                    PutField(out, bold ? "1" : "0");
                    PutField(out, italic ? "1" : "0");
                    PutField(out, FontconfigMatch(config, family, bold, italic));
                }
            }
        }
        std::vector<InstalledFace> installed;
        ListInstalled(config, installed);
        for (const InstalledFace& face : installed) {
            PutField(out, "F");
            PutField(out, face.family);
            PutField(out, std::to_string(face.weight));
            PutField(out, std::to_string(face.slant));
            PutField(out, face.file);
        }
        FcConfigDestroy(config);
    }
    PutField(out, "E");
    return out;
}

// False unless the records are whole, up to their end.
bool TakeRecords(const std::string& in, FontLibrary& library)
{
    size_t at = 0;
    std::string kind, a, b, c, d;
    while (TakeField(in, at, kind)) {
        if (kind == "E")
            return true;
        if (!TakeField(in, at, a) || !TakeField(in, at, b) || !TakeField(in, at, c) || !TakeField(in, at, d))
            return false;
        if (kind == "M")
            library.matches[{a, b == "1", c == "1"}] = d;
        else if (kind == "F")
            library.installed.push_back({a, std::atoi(b.c_str()), std::atoi(c.c_str()), d});
        else
            return false;
    }
    return false;
}

// True while the process runs no thread but the caller's.
bool OneThread()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(tasks);
    return count == 1;
}

// Called with the library's mutex held. Runs once, also when it fails: a desktop without
// fonts gives the test face. At the program's start-up (apart) fontconfig runs in a child process
// made for it, which writes what it found into a pipe: the library does not check every
// allocation while it loads its configuration, and a failed one must end that child, not the
// run. The child is forked only while the program has one thread, so that no lock another
// thread held at the fork stays taken in it. Opened elsewhere first (a test, a tool), or with a
// thread running, the library is read in the process.
void OpenLocked(FontLibrary& library, bool apart)
{
    if (library.opened)
        return;
    library.opened = true;
    library.failure.clear();
    if (!apart || !OneThread()) {
        TakeRecords(OpeningRecords(), library);
        return;
    }
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        // No descriptor for the pipe: the start-up tells that lack where it needs one itself.
        TakeRecords(OpeningRecords(), library);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        int status = 1;
        try {
            const std::string records = OpeningRecords();
            size_t at = 0;
            while (at < records.size()) {
                const ssize_t wrote = ::write(pipeEnds[1], records.data() + at, records.size() - at);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    break;
                at += static_cast<size_t>(wrote);
            }
            status = at == records.size() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    if (child < 0) {
        const int error = errno;
        ::close(pipeEnds[0]);
        if (error == ENOMEM)
            throw std::bad_alloc();
        // No process to be had (a user's process limit): the start-up tells that lack where it
        // makes its threads.
        TakeRecords(OpeningRecords(), library);
        return;
    }
    std::string records;
    char chunk[4096];
    bool readFailed = false;
    try {
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            records.append(chunk, static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        readFailed = true;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (readFailed)
        throw std::bad_alloc();
    if (!TakeRecords(records, library)) {
        // The child ended before its end record: the library failed (a signal, no memory).
        library.matches.clear();
        library.installed.clear();
        library.failure = WIFSIGNALED(status) ? "the font library ended on signal " + std::to_string(WTERMSIG(status))
                                              : "the font library ended before it listed the faces";
    }
}

// A name not asked for at the opening: the installed face of that family nearest in weight and
// slant, else the phone's face in that style.
std::string MatchLocked(FontLibrary& library, const std::string& face, bool bold, bool italic)
{
    OpenLocked(library, false);
    const auto key = std::make_tuple(face.empty() ? std::string("sans-serif") : face, bold, italic);
    if (auto found = library.matches.find(key); found != library.matches.end())
        return found->second;
    const std::string family = Lower(std::get<0>(key));
    const int weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    const int slant = italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN;
    const InstalledFace* best = nullptr;
    int bestDistance = 0;
    for (const InstalledFace& installed : library.installed) {
        if (installed.family != family)
            continue;
        const int distance = std::abs(installed.weight - weight) + std::abs(installed.slant - slant);
        if (best == nullptr || distance < bestDistance) {
            best = &installed;
            bestDistance = distance;
        }
    }
    std::string file;
    if (best != nullptr) {
        file = best->file;
    } else if (auto phone = library.matches.find({"Tahoma", bold, italic}); phone != library.matches.end()) {
        file = phone->second;
    }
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

std::string OpenSystemFont()
{
    if (IsSystemFontTestFace())
        return {};
    FontLibrary& library = Library();
    std::lock_guard<std::mutex> lock(library.mutex);
    OpenLocked(library, true);
    return library.failure;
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
