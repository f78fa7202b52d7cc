/*
 * Loads a table of text lines from a file and gives access to it by line number. Numbers from 0 up
 * index the loaded block, where offsets mark each line's slot; negative numbers name dynamic
 * lines, or the draw list's per-frame strings while those are being read. Resolve hides that
 * difference from most readers and from the setters of cached width, height and flags. Edits stay
 * inside a line's slot, so offsets never move after loading, and editing a line's text through
 * SetLine or RemoveChars marks its cached width unknown.
 */
#include "scene/text/text_table.h"

#include <algorithm>
#include <cstring>

#include "core/engine_file.h"
#include "core/log.h"
#include "host/files.h"
#include "core/engine_settings.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/loading_screen.h"
#include "scene/scene_context.h"
#include "scene/text/font.h"
#include "scene/text/text_constants.h"

namespace {

// Offsets are 16-bit in files whose text size is below this.
constexpr uint32_t kWideOffsets = 0x10000;

}  // namespace

// Non-zero bytes from the start up to the first zero or the end, without the final '|'.
int32_t CTextTable::LengthOf(const uint8_t* chars, int32_t size)
{
    if (!chars || size <= 0)
        return 0;
    // The last byte before the zero, or before the end of the slot, is dropped without a check
    // that it is a bar. "ab|" in a slot of 3 gives 2, and so does "ab|" followed by a zero in a
    // longer slot.
    const void* zero = std::memchr(chars, 0, static_cast<size_t>(size));
    const int32_t filled = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - chars) : size;
    return filled > 0 ? filled - 1 : 0;
}

namespace {

// A CString8 up to its first zero byte.
int32_t TextLength(const CString8& text)
{
    return StrNLen(text.CStr(), text.GetLength());
}

}  // namespace

CTextTable::CTextTable(SceneContext& scene) : scene_(scene)
{
}

DynamicLines* CTextTable::Dynamic() const
{
    // The lines belong to the scene, so a const table still hands out a mutable pointer to them.
    return &scene_.text.dynamicLines;
}

// Finds the bytes and cached values behind a line number. A number that names nothing gives the
// default LineRef, which callers recognise by its null pointers or zero size. The pointers lead
// into live storage, so a LineRef must not be kept across a load or a change to the dynamic lines.
CTextTable::LineRef CTextTable::Resolve(int32_t line) const
{
    LineRef ref;
    if (line >= 0) {
        if (!IsTableLine(line))
            return ref;
        // The cast lets const readers and the setters share this one lookup.
        Lines& lines = const_cast<Lines&>(lines_);
        const int32_t start = lines.offsets[line];
        ref.chars = lines.chars.data() + start;
        ref.size = lines.offsets[line + 1] - start;
        ref.width = &lines.widths[line];
        ref.height = &lines.heights[line];
        ref.flags = &lines.flags[line];
        return ref;
    }
    // INT32_MIN has no positive counterpart, so negating it would overflow.
    if (line == INT32_MIN)
        return ref;
    const int32_t n = -line;
    if (ReadsDrawListStrings()) {
        CDrawList::FrameString* entry = drawList_->GetFrameString(n);
        if (!entry)
            return ref;
        ref.chars = reinterpret_cast<const uint8_t*>(entry->text.CStr());
        ref.size = TextLength(entry->text);
        ref.width = &entry->width;
        ref.height = &entry->height;
        ref.flags = &entry->flags;
        return ref;
    }
    DynamicLines* entries = Dynamic();
    if (!entries->Names(n))
        return ref;
    const CString8& text = entries->texts[n];
    ref.chars = reinterpret_cast<const uint8_t*>(text.CStr());
    ref.size = TextLength(text);
    ref.width = &entries->widths[n];
    ref.height = &entries->heights[n];
    ref.flags = &entries->flags[n];
    return ref;
}

bool CTextTable::Load(const CString8& name)
{
    const CString8 given(name.IsEmpty() ? "text.txt" : name.CStr());
    // A name that is already loaded costs nothing. The comparison uses the name as given, before
    // its extension is changed, so "text" and "text.txt" count as different.
    if (StringEquals(given, fileName_))
        return true;

    scene_.text.currentFont = 0;
    scene_.text.fonts.defaultFont = 0;
    // The loading screen stays up while the file is read, unless someone else raised it.
    const bool raised = !scene_.loading.loadingScreenShown;
    if (raised) {
        scene_.loading.loadingScreenShown = true;
        ShowLoadingProgress(scene_, 0);
    }

    CString8 file(given);
    // Whatever extension was given is replaced: "intro.dat" and "intro" both read "intro.txt".
    const int32_t dot = file.LastIndexOf('.');
    if (dot >= 0)
        file = file.Substring(0, dot);
    file.Append(".txt");
    const CString8 path = scene_.services.MakePath("%s", file);

    // Reading goes into a local table, so a failure half-way leaves the old lines and fileName_ in
    // place, and a later call with the same new name tries again.
    Lines loaded;
    const bool ok = ReadFile(path, loaded);
    if (ok) {
        lines_ = std::move(loaded);
        fileName_ = given;
        scene_.text.inTextLetterSpacing = 0;
        scene_.text.scriptLetterSpacing = 0;
        scene_.text.currentFont = scene_.text.fonts.defaultFont;
        InvalidateAll();
    }
    // Only the call that raised the screen takes it down.
    if (raised) {
        scene_.loading.loadingScreenShown = false;
        scene_.loading.loadingBackgroundShown = false;
        scene_.loading.loadingAnimationShown = false;
        scene_.loading.loadingBarShown = false;
    }
    return ok;
}

bool CTextTable::ReadFile(const CString8& path, Lines& out)
{
    CEngineFile file;
    // Not preloaded: the size is checked against the cap before anything is read.
    if (!file.Open(scene_.services.GetPackageFiles(), path, CEngineFile::kRead, false)) {
        Log(kLogError, "Error: could not open %s", path);
        return false;
    }
    if (!file.WithinCap(scene_.services, path, kMaxFileSize))
        return false;
    const int64_t fileSize = file.Length();
    const uint32_t textSize = file.ReadU32();
    // The next read overwrites the read count, so the result of the first is kept here.
    const bool sized = file.GetReadCount() == 4;
    const uint32_t count = file.ReadU32();
    if (!sized || file.GetReadCount() != 4) {
        Log(kLogError, "Invalid text format found.");
        return false;
    }
    // A text size of 0xFFFF still means 2-byte offsets; 0x10000 means 4-byte ones.
    const int64_t offsetBytes = textSize < kWideOffsets ? 2 : 4;
    // The offsets alone must fit in what the file holds.
    if ((static_cast<int64_t>(count) + 1) * offsetBytes > fileSize - 8) {
        Log(kLogError, "Invalid text format found.");
        return false;
    }
    out.count = static_cast<int32_t>(count);
    out.offsets.resize(static_cast<size_t>(count) + 1);
    for (uint32_t i = 0; i <= count; ++i) {
        const int64_t offset = offsetBytes == 2 ? file.ReadU16() : file.ReadU32();
        // Offsets may repeat, which makes an empty slot, but may not fall: a falling one would
        // give a line a negative size.
        if (file.GetReadCount() != offsetBytes || offset > kMaxBlockSize ||
            (i > 0 && offset < out.offsets[i - 1])) {
            Log(kLogError, "Invalid text format found.");
            return false;
        }
        out.offsets[i] = static_cast<int32_t>(offset);
        // Half-way through the short offsets the screen moves on; long ones are read at once.
        if (offsetBytes == 2 && i == count / 2)
            ShowLoadingProgress(scene_, 25);
    }
    // The last offset is the end of the last line and so the size of the whole block.
    const int32_t blockSize = out.offsets[count];
    if (blockSize > fileSize - 8 - (static_cast<int64_t>(count) + 1) * offsetBytes) {
        Log(kLogError, "Invalid text format found.");
        return false;
    }
    out.chars.assign(static_cast<size_t>(blockSize) + 2, 0);
    int32_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the block is full or
    // nothing more comes.
    while (got < blockSize) {
        const int n = file.Read(out.chars.data() + got, blockSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    file.Close();
    if (got != blockSize) {
        Log(kLogError, "Invalid text format found.");
        return false;
    }
    // A wrapped text never breaks before these three.
    for (int32_t p = 1; p < blockSize; ++p) {
        const uint8_t c = out.chars[p];
        if ((c == '?' || c == '!' || c == ':') && out.chars[p - 1] == ' ')
            out.chars[p - 1] = 0xA0;
    }
    out.widths.assign(count, kWidthUnknown);
    out.heights.assign(count, 0);
    out.flags.assign(count, 0);
    return true;
}

// Writes plain text, the line count and then one line of text each without its bar, which is not
// the layout ReadFile takes. Everything is gathered in memory first and handed over in one call.
bool CTextTable::Save(const CString8& name)
{
    const CString8 path = scene_.services.MakePath("%s", name);
    std::vector<uint8_t> bytes;
    const CString8 head = CString8::Formatted("%d\n", lines_.count);
    bytes.insert(bytes.end(), head.CStr(), head.CStr() + head.GetLength());
    for (int32_t i = 0; i < lines_.count; ++i) {
        CString8 line;
        GetLine(i, line);
        bytes.insert(bytes.end(), line.CStr(), line.CStr() + TextLength(line));
        bytes.push_back('\n');
    }
    if (!host::ReplaceFile(path.View(), bytes)) {
        Log(kLogError, "could not open %s", path);
        return false;
    }
    return true;
}

int8_t CTextTable::CharAt(int32_t line, int32_t i) const
{
    const LineRef ref = Resolve(line);
    // The limit is the slot's size, not the text's length, so the closing bar can be read too.
    // Bytes from 0x80 up come back negative: 0xA0 is -96.
    if (i < 0 || i >= ref.size)
        return 0;
    return static_cast<int8_t>(ref.chars[i]);
}

int8_t CTextTable::RawCharAt(int32_t position) const
{
    // The position counts through the whole block, across line borders and including the two zero
    // bytes at its end.
    if (position < 0 || static_cast<size_t>(position) >= lines_.chars.size())
        return 0;
    return static_cast<int8_t>(lines_.chars[position]);
}

void CTextTable::SetChar(int32_t position, uint8_t byte)
{
    // The two zero bytes behind the block stay: they end the last line for every reader.
    if (lines_.count > 0 && position >= 0 && position < lines_.offsets[lines_.count])
        lines_.chars[position] = byte;
}

int32_t CTextTable::LineLength(int32_t line) const
{
    const LineRef ref = Resolve(line);
    return LengthOf(ref.chars, ref.size);
}

int32_t CTextTable::LineCapacity(int32_t line) const
{
    if (!IsTableLine(line))
        return 0;
    // One byte of the slot is kept for the bar, so a slot of 6 holds 5 characters.
    const int32_t room = lines_.offsets[line + 1] - lines_.offsets[line] - 1;
    return room > 0 ? room : 0;
}

// Overwrites a line within its slot, cutting a text that is too long; a negative line goes to the
// dynamic lines instead. The result is 0 in every case, so it tells nothing about success.
int32_t CTextTable::SetLine(int32_t line, const CString8& text)
{
    if (line < 0) {
        if (line != INT32_MIN && Dynamic())
            Dynamic()->SetTextLine(-line, text);
        return 0;
    }
    if (!IsTableLine(line))
        return 0;
    const int32_t start = lines_.offsets[line];
    const int32_t slot = lines_.offsets[line + 1] - start;
    if (slot < 1)
        return 0;
    int32_t length = TextLength(text);
    // A bar is written below, so one that came with the text is left out to avoid a double.
    if (length > 0 && text.CStr()[length - 1] == '|')
        --length;
    if (length > slot - 1) [[unlikely]] {
        // The machine (whose code stays over modules) names a line by its number; command
        // scripts name line n by the text id n + 2.
        if (scene_.conventions.codeOverModules)
            TellMistake(scene_, PackageMistake::kTextCut,
                        "Text line %d holds %d characters: a text of %d is cut to them", line, slot - 1, length);
        else
            TellMistake(scene_, PackageMistake::kTextCut,
                        "Text id %d (line %d) holds %d characters: a text of %d is cut to them", line + 2, line,
                        slot - 1, length);
        length = slot - 1;
    }
    uint8_t* chars = lines_.chars.data() + start;
    std::memcpy(chars, text.CStr(), static_cast<size_t>(length));
    chars[length] = '|';
    // The zero hides what remains of a longer old text. "Hi" in a slot of 6 becomes H, i, bar,
    // zero and reads as length 2; "Hello" fills the slot and needs no zero, as the slot's size
    // ends it.
    if (length + 1 < slot)
        chars[length + 1] = 0;
    lines_.widths[line] = kWidthUnknown;
    return 0;
}

void CTextTable::GetLine(int32_t line, CString8& out) const
{
    // A negative line is read from the dynamic lines even while the draw list's strings are in
    // use, whereas CharAt and LineLength then look at the per-frame string.
    if (line < 0) {
        const DynamicLines* dynamic = Dynamic();
        out = dynamic && line != INT32_MIN ? dynamic->GetTextLine(-line) : CString8("");
        return;
    }
    const LineRef ref = Resolve(line);
    const int32_t length = LengthOf(ref.chars, ref.size);
    if (length == 0) {
        out = "";
        return;
    }
    out.AssignBytes(ref.chars, length);
}

// Removes the characters from "from" up to, but not including, "to". A range that is empty,
// reversed or reaches past the text changes nothing, and negative lines are not edited.
void CTextTable::RemoveChars(int32_t line, int32_t from, int32_t to)
{
    if (!IsTableLine(line))
        return;
    const int32_t n = LineLength(line);
    if (from < 0 || from >= to || to > n)
        return;
    const int32_t s = lines_.offsets[line];
    const int32_t e = lines_.offsets[line + 1];
    uint8_t* chars = lines_.chars.data();
    // The tail moves together with its bar, and the zero goes right behind it. Removing 1 to 3
    // from "abcde|" leaves "ade|" with the zero at 5 - 2 + 1 = 4.
    std::memmove(chars + s + from, chars + s + to, static_cast<size_t>(e - s - to));
    chars[s + n - (to - from) + 1] = 0;
    lines_.widths[line] = kWidthUnknown;
}

// Orders two table lines by unsigned bytes, and by length when one begins with the other: "ab"
// against "ad" gives -2, "abc" against "ab" gives 1. A negative line on either side gives 0, the
// same answer as equal texts.
int32_t CTextTable::CompareLines(int32_t a, int32_t b) const
{
    if (a < 0 || b < 0)
        return 0;
    const LineRef ra = Resolve(a);
    const LineRef rb = Resolve(b);
    const int32_t la = LengthOf(ra.chars, ra.size);
    const int32_t lb = LengthOf(rb.chars, rb.size);
    const int32_t common = std::min(la, lb);
    for (int32_t i = 0; i < common; ++i) {
        if (ra.chars[i] != rb.chars[i])
            return static_cast<int32_t>(ra.chars[i]) - static_cast<int32_t>(rb.chars[i]);
    }
    return la - lb;
}

int16_t CTextTable::CachedWidth(int32_t line) const
{
    const LineRef ref = Resolve(line);
    // A line that does not resolve reports 0 here, and its setter does nothing; the height and
    // flags accessors follow the same rule.
    return ref.width ? static_cast<int16_t>(*ref.width) : 0;
}

void CTextTable::SetCachedWidth(int32_t line, uint16_t width)
{
    if (const LineRef ref = Resolve(line); ref.width)
        *ref.width = width;
}

int16_t CTextTable::CachedHeight(int32_t line) const
{
    const LineRef ref = Resolve(line);
    return ref.height ? static_cast<int16_t>(*ref.height) : 0;
}

void CTextTable::SetCachedHeight(int32_t line, uint16_t height)
{
    if (const LineRef ref = Resolve(line); ref.height)
        *ref.height = height;
}

uint8_t CTextTable::LineFlags(int32_t line) const
{
    const LineRef ref = Resolve(line);
    return ref.flags ? *ref.flags : 0;
}

void CTextTable::SetLineFlags(int32_t line, uint8_t flags)
{
    if (const LineRef ref = Resolve(line); ref.flags)
        *ref.flags = flags;
}

void CTextTable::InvalidateLine(int32_t line)
{
    if (const LineRef ref = Resolve(line); ref.width)
        *ref.width = kWidthUnknown;
    // A per-frame string is a copy of a dynamic line: both forget the width.
    if (line < 0 && line != INT32_MIN && ReadsDrawListStrings()) {
        DynamicLines* dynamic = Dynamic();
        if (dynamic->Names(-line))
            dynamic->widths[-line] = kWidthUnknown;
    }
}

void CTextTable::InvalidateLinesOfFont(int32_t font)
{
    for (int32_t i = 0; i < lines_.count; ++i) {
        // Only the font bits are compared, so the other flags of a line do not matter.
        if ((lines_.flags[i] & kFlagFontMask) == font)
            lines_.widths[i] = kWidthUnknown;
    }
    if (DynamicLines* dynamic = Dynamic()) {
        // Counting starts at 1 because dynamic line n is addressed as -n, and 0 belongs to the
        // table.
        for (int32_t n = 1; n < dynamic->Count(); ++n) {
            if ((dynamic->flags[n] & kFlagFontMask) == font)
                dynamic->widths[n] = kWidthUnknown;
        }
    }
}

void CTextTable::InvalidateAll()
{
    // Only widths are forgotten; cached heights and the flags stay.
    std::fill(lines_.widths.begin(), lines_.widths.end(), kWidthUnknown);
    if (DynamicLines* dynamic = Dynamic())
        std::fill(dynamic->widths.begin(), dynamic->widths.end(), kWidthUnknown);
}

// The engine state that printing reads and writes.

CFont* CTextTable::FontSlot(int32_t n) const
{
    return scene_.text.fonts.Valid(n);
}

int32_t& CTextTable::InTextSpacing()
{
    // Returned by reference, so a write changes the scene itself; Load sets this spacing back to
    // 0.
    return scene_.text.inTextLetterSpacing;
}

int32_t CTextTable::DefaultSpacing() const
{
    return scene_.text.letterSpacing;
}

int32_t CTextTable::CurrentFont() const
{
    return scene_.text.currentFont;
}

int32_t CTextTable::DefaultFont() const
{
    return scene_.text.fonts.defaultFont;
}

bool CTextTable::EngineSystemFonts() const
{
    return scene_.conventions.engineSystemFonts;
}

const EngineSettings* CTextTable::Settings() const
{
    return scene_.services.GetSettings();
}

bool CTextTable::UseSystemFontSetting() const
{
    const EngineSettings* settings = Settings();
    // Without settings the answer is false.
    return settings && settings->UseSystemFont();
}

int32_t CTextTable::BoundsTop() const
{
    return scene_.render.fullRect.y;
}

int32_t CTextTable::BoundsBottom() const
{
    // This is the first row below the area: y = 10 and a height of 480 give 490.
    return scene_.render.fullRect.y + scene_.render.fullRect.height;
}

int32_t& CTextTable::IndentWidth()
{
    return scene_.text.textIndentWidth;
}

int32_t& CTextTable::IndentHeight()
{
    return scene_.text.textIndentHeight;
}

void CTextTable::CountChars(int32_t n)
{
    scene_.services.CountTextChars(n);
}

CTextConstants CTextTable::Constants()
{
    return CTextConstants(scene_.text.textSlots, scene_.text.textSlots2);
}
