// Printing and measuring the table's lines in the fonts of the font table.
#include <algorithm>
#include <cstring>

#include "core/font_code_map.h"
#include "core/log.h"
#include "scene/text/font.h"
#include "scene/text/text_constants.h"
#include "scene/text/text_table.h"

namespace {

// Each code byte is followed by one argument byte. Row height and spacing read it relative to '4',
// so '6' means +2 and '1' means -3; the font code reads it relative to '0'.
constexpr uint8_t kCodeRowHeight = 0xA4;
constexpr uint8_t kCodeFont = 0xAA;
constexpr uint8_t kCodeSpacing = 0xAC;

bool IsCode(uint8_t c)
{
    return c == kCodeRowHeight || c == kCodeFont || c == kCodeSpacing;
}

}  // namespace

// The number is passed by reference so that the caller carries on with font 0 after a bad one. The
// result is still null when slot 0 holds no font, which callers have to test.
CFont* CTextTable::CheckedFont(int32_t& font) const
{
    if (CFont* f = FontSlot(font))
        return f;
    Log(kLogError, "Illegal Font number: %d", font);
    font = 0;
    return FontSlot(0);
}

// Measuring and drawing both fall back to font 0 here, so a bad font digit gives the same glyph
// widths in both. Only the log text differs.
CFont* CTextTable::InTextFont(int32_t line, int32_t font, bool measuring) const
{
    if (CFont* f = FontSlot(font))
        return f;
    if (measuring)
        Log(kLogError, "Illegal Font number in text %d: %d", line, font);
    else
        Log(kLogError, "Illegal Font number: %d", font);
    return FontSlot(0);
}

// The cache holds one font at a time, with the font's number in the low bits of the flag byte. A
// line measured in font 1 is therefore measured again when font 2 asks. A line that resolves to
// nothing has no cache to fill.
bool CTextTable::NeedsMeasure(int32_t line, int32_t font) const
{
    const LineRef ref = Resolve(line);
    if (!ref.width)
        return false;
    return *ref.width == kWidthUnknown || (*ref.flags & kFlagFontMask) != font;
}

// Fills the line's cached width (its widest row), height and flags for one font. System fonts are
// measured a whole row at a time, other fonts character by character with the in-text codes
// applied. The shared in-text spacing may be left changed, so callers that draw afterwards reset
// it.
void CTextTable::MeasureLine(int32_t line, int32_t font)
{
    const LineRef ref = Resolve(line);
    if (!ref.width)
        return;
    CFont* f = CheckedFont(font);
    if (!f)
        return;
    int32_t h = f->Height();
    InTextSpacing() = 0;
    const int32_t n = LengthOf(ref.chars, ref.size);
    uint8_t flags = static_cast<uint8_t>(font & kFlagFontMask);
    int32_t widest = 0;
    int32_t rows = 0;

    if (EngineSystemFonts() && f->IsSystemFont()) {
        // An empty dynamic line leaves here before anything is written, so its cache stays as it
        // was.
        if (line < 0 && n == 0)
            return;
        CString8 text;
        text.AssignBytes(ref.chars, n);
        if (!UseSystemFontSetting()) {
            // The loop below still runs to n, so it relies on the conversion keeping the number of
            // bytes.
            CString8 narrow;
            FontCodesToNarrow(narrow, text);
            text = narrow;
        }
        const char* chars = text.CStr();
        int32_t start = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (chars[i] == '^')
                flags |= kFlagNumber;
            const bool bar = chars[i] == '|';
            // The last row needs no bar to be counted: "ab|cd" measures [0, 2) at i = 2 and [3, 5)
            // at i = 4, which makes two rows.
            if (bar || i == n - 1) {
                const int32_t end = bar ? i : i + 1;
                widest = std::max(widest, f->StringWidth(chars + start, end - start));
                ++rows;
                start = i + 1;
            }
        }
    } else {
        int32_t w = 0;
        rows = 1;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = ref.chars[i];
            if (c == '^') {
                // The number is not known yet, so its place is estimated as three digits;
                // PrintRows uses the real text's width.
                w += 3 * f->CharWidth('0');
                flags |= kFlagNumber;
            } else if (c == '|') {
                ++rows;
                widest = std::max(widest, w);
                w = 0;
            } else if (IsCode(c)) {
                // A code directly before a '|' uses up the bar, which then ends no row. PrintRows
                // skips the same pair, so both see the same rows.
                if (++i >= n || ref.chars[i] == '|')
                    continue;
                const int32_t digit = ref.chars[i];
                flags |= kFlagCodes;
                if (c == kCodeRowHeight) {
                    // With a font height of 12, the digit '7' gives 12 + 7 - 4 = 15. The height in
                    // force at the end of the line is the one multiplied by the row count.
                    h = f->Height() + digit - '4';
                } else if (c == kCodeFont) {
                    if (CFont* g = InTextFont(line, digit - '0', true)) {
                        f = g;
                        h = f->Height();
                    }
                } else {
                    InTextSpacing() = digit - '4';
                }
            } else {
                w += f->CharWidth(c);
            }
        }
        widest = std::max(widest, w);
    }
    // The last glyph's spacing is no part of the width.
    const int32_t width = widest - CFont::GetSpacing(f, DefaultSpacing());
    *ref.width = static_cast<uint16_t>(width);
    *ref.height = static_cast<uint16_t>(h * rows);
    if (rows == 1)
        flags |= kFlagOneRow;
    *ref.flags = flags;
}

// Measures on demand in the current font, which can overwrite values cached for another font and
// change the in-text spacing.
int32_t CTextTable::LineWidth(int32_t line)
{
    if (NeedsMeasure(line, CurrentFont()))
        MeasureLine(line, CurrentFont());
    return CachedWidth(line);
}

int32_t CTextTable::LineHeight(int32_t line)
{
    if (NeedsMeasure(line, CurrentFont()))
        MeasureLine(line, CurrentFont());
    return CachedHeight(line);
}

// Draws part of a line and returns the x where the next piece starts. When nothing is drawn x
// comes back unchanged, so callers can chain pieces without testing for empty ones. The count is
// cut to the bytes that the line holds.
int32_t CTextTable::DrawSegment(CGraphics* graphics, CFont* font, int32_t line, int32_t start, int32_t count,
                                int32_t x, int32_t y, bool fixed)
{
    const LineRef ref = Resolve(line);
    if (!font || start < 0 || count <= 0 || start >= ref.size)
        return x;
    count = std::min(count, ref.size - start);
    if (!graphics)
        return x;
    const char* chars = reinterpret_cast<const char*>(ref.chars + start);
    if (!font->IsSystemFont() || UseSystemFontSetting())
        return font->DrawText(*graphics, chars, count, x, y, fixed);
    CString8 text;
    text.AssignBytes(chars, count);
    CString8 narrow;
    FontCodesToNarrow(narrow, text);
    return font->DrawText(*graphics, narrow.CStr(), count, x, y, fixed);
}

// Brings the cache up to date, then picks one of three ways to draw: a single plain row, the rows
// of a system font, or rows walked character by character for codes and numbers. Only lines past
// the table's end are refused here, as negative numbers name dynamic lines.
void CTextTable::PrintLine(CGraphics* graphics, int32_t font, int32_t x, int32_t y, int32_t hAlign, int32_t vAlign,
                           int32_t line, int32_t number)
{
    if (line >= lines_.count) {
        Log(kLogError, "print: Line %d does not exist.", line);
        return;
    }
    CFont* const argumentFont = CheckedFont(font);
    if (!argumentFont)
        return;
    CFont* f = argumentFont;
    int32_t h = f->Height();
    InTextSpacing() = 0;
    const LineRef ref = Resolve(line);
    const int32_t n = LengthOf(ref.chars, ref.size);
    if (NeedsMeasure(line, font))
        MeasureLine(line, font);
    // Measuring may have left the spacing of the line's last code behind; drawing has to start
    // from zero again.
    InTextSpacing() = 0;
    const bool systemPath = EngineSystemFonts() && f->IsSystemFont();

    // Done before the vertical alignment, which can only move the text further up, so rows skipped
    // here would not come back into view through it.
    int32_t rowStart = 0;
    if (!systemPath && y + 3 * h < BoundsTop())
        rowStart = SkipRowsAbove(ref, n, h, y);

    const uint8_t flags = LineFlags(line);
    const int32_t cachedWidth = CachedWidth(line);
    const int32_t cachedHeight = CachedHeight(line);
    // The cached width can place a row only if nothing in it changes while drawing. A '^' without
    // a number is drawn as it stands, so such a row qualifies too.
    if ((flags & kFlagOneRow) && !(flags & kFlagCodes) && (!(flags & kFlagNumber) || number == kNoNumber)) {
        PrintOneRow(graphics, f, h, line, ref, n, x, y, hAlign, vAlign, cachedWidth, cachedHeight);
        return;
    }

    // Without a number the rows show the '^' itself.
    const CString8 numberText = number == kNoNumber ? CString8("^") : CString8::Formatted("%d", number);
    if (vAlign == 1)
        y -= cachedHeight / 2;
    else if (vAlign == 2)
        y -= cachedHeight;

    if (systemPath) {
        if (line >= 0 || n > 0)
            PrintSystemRows(graphics, f, x, y, hAlign, ref, n, number, numberText);
        return;
    }
    PrintRows(graphics, argumentFont, h, line, ref, n, rowStart, x, y, hAlign, numberText);
}

// Passes over leading rows far above the bounds, moves y down by h for each and returns where
// drawing starts. With h = 10, a top of 0 and y = -55, three rows are skipped: y goes through -45
// and -35 to -25, where y + 30 first exceeds 0. It stops at any code, because later rows may
// depend on the font, height or spacing that the code sets.
int32_t CTextTable::SkipRowsAbove(const LineRef& ref, int32_t n, int32_t h, int32_t& y)
{
    int32_t rowStart = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = ref.chars[i];
        if (IsCode(c))
            break;
        if (c == '|') {
            y += h;
            rowStart = i + 1;
            if (y + 3 * h > BoundsTop())
                break;
        }
    }
    return rowStart;
}

void CTextTable::PrintOneRow(CGraphics* graphics, CFont* f, int32_t h, int32_t line, const LineRef& ref, int32_t n,
                             int32_t x, int32_t y, int32_t hAlign, int32_t vAlign, int32_t cachedWidth,
                             int32_t cachedHeight)
{
    if (n < 1)
        return;
    int32_t start = 0;
    int32_t count = n;
    // Measuring in a system font does not flag codes, so a line that starts with a font code can
    // arrive here. The code and its digit are taken off, and the font they name draws the rest.
    if (ref.chars[0] == kCodeFont && n >= 2) {
        int32_t switched = ref.chars[1] - '0';
        if (CFont* g = CheckedFont(switched)) {
            f = g;
            h = f->Height();
        }
        start = 2;
        count = n - 2;
    }
    if (hAlign == 1)
        x -= cachedWidth / 2;
    else if (hAlign == 2)
        x -= cachedWidth;
    // The font receives the row's top plus half its height. With y = 100, no offset and both
    // heights 20, that is 110 for top, 100 for middle and 90 for bottom alignment.
    y += f->YOffset() + h / 2;
    if (vAlign == 1)
        y -= cachedHeight / 2;
    else if (vAlign == 2)
        y -= cachedHeight;
    DrawSegment(graphics, f, line, start, count, x, y, false);
}

// Font, row height and spacing carry over from one row to the next, so rows have to be walked in
// order. Each row is aligned by its own width, not by the cached width of the line.
void CTextTable::PrintRows(CGraphics* graphics, CFont* argumentFont, int32_t h, int32_t line, const LineRef& ref,
                           int32_t n, int32_t rowStart, int32_t x, int32_t y, int32_t hAlign,
                           const CString8& numberText)
{
    CFont* f = argumentFont;
    // Each row is walked once to measure it and, when it holds codes or a number, once more to
    // draw it piece by piece from the state it started with.
    struct State {
        int32_t h;
        CFont* f;
        int32_t spacing;
    };
    State saved{h, f, InTextSpacing()};
    bool placed = false;
    bool hasCodes = false;
    int32_t w = 0;
    // The step at i == n acts as a closing '|', so a last row without a bar is drawn by the same
    // code.
    for (int32_t i = rowStart; i <= n; ++i) {
        const uint8_t c = i < n ? ref.chars[i] : '|';
        if (i < n && c != '|') {
            if (c == '^') {
                w += CFont::TextWidth(f, numberText.CStr());
                hasCodes = true;
            } else if (IsCode(c)) {
                if (i + 1 < n && ref.chars[i + 1] != '|') {
                    const int32_t digit = ref.chars[++i];
                    hasCodes = true;
                    if (c == kCodeRowHeight) {
                        h = f->Height() + digit - '4';
                        // y is moved from the top of the row to its middle only once, since every
                        // later row is reached by adding h. A height code ahead of the first drawn
                        // row makes that move with the new height.
                        if (!placed) {
                            y += h / 2;
                            placed = true;
                        }
                    } else if (c == kCodeFont) {
                        if (CFont* g = InTextFont(line, digit - '0', false)) {
                            f = g;
                            h = f->Height();
                        }
                    } else {
                        InTextSpacing() = digit - '4';
                    }
                } else if (i + 1 < n) {
                    ++i;
                }
            } else {
                w += f->CharWidth(c);
            }
            continue;
        }
        // The row [rowStart, i) ends here.
        if (w > 0) {
            const int32_t rowWidth = w - 1;
            int32_t xs = x;
            if (hAlign == 1)
                xs = x - rowWidth / 2;
            else if (hAlign == 2)
                xs = x - rowWidth;
            if (!placed) {
                y += argumentFont->YOffset() + h / 2;
                placed = true;
            }
            if (hasCodes) {
                // The measuring walk has already applied the row's codes. Drawing must start from
                // the state before them, or the first piece would use the last font of the row;
                // afterwards the end state is put back for the next row.
                const State end{h, f, InTextSpacing()};
                h = saved.h;
                f = saved.f;
                InTextSpacing() = saved.spacing;
                DrawRowWithCodes(graphics, f, line, ref, rowStart, i, xs, y, numberText);
                h = end.h;
                f = end.f;
                InTextSpacing() = end.spacing;
            } else {
                DrawSegment(graphics, f, line, rowStart, i - rowStart, xs, y, false);
            }
        }
        y += h;
        w = 0;
        hasCodes = false;
        saved = State{h, f, InTextSpacing()};
        rowStart = i + 1;
        // Rows further down would start below the bounds, so the rest of the line is not walked.
        if (y > BoundsBottom())
            break;
    }
}

// Draws the runs between codes, each starting at the x that the piece before returned. "ab^cd"
// becomes the run [0, 2), the number, then the run [3, 5). A row height code is only stepped over,
// as y is settled for the whole row. The font is a reference, so a switch also changes the
// caller's variable.
void CTextTable::DrawRowWithCodes(CGraphics* graphics, CFont*& f, int32_t line, const LineRef& ref, int32_t from,
                                  int32_t to, int32_t x, int32_t y, const CString8& numberText)
{
    int32_t run = from;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t c = ref.chars[i];
        if (c != '^' && !IsCode(c))
            continue;
        x = DrawSegment(graphics, f, line, run, i - run, x, y, false);
        if (c == '^') {
            if (graphics)
                x = f->DrawText(*graphics, numberText.CStr(), -1, x, y, false);
        } else if (i + 1 < to) {
            const int32_t digit = ref.chars[++i];
            if (digit == '|') {
                // A code without its digit: both are skipped, as when the row was measured.
            } else if (c == kCodeFont) {
                if (CFont* g = InTextFont(line, digit - '0', false))
                    f = g;
            } else if (c == kCodeSpacing) {
                InTextSpacing() = digit - '4';
            }
        }
        run = i + 1;
    }
    DrawSegment(graphics, f, line, run, to - run, x, y, false);
}

// Splits the text at '|' and draws each row whole; other codes are not interpreted here. The
// number is inserted before the split, so rows are measured and aligned with its real digits.
void CTextTable::PrintSystemRows(CGraphics* graphics, CFont* f, int32_t x, int32_t y, int32_t hAlign,
                                 const LineRef& ref, int32_t n, int32_t number, const CString8& numberText)
{
    const int32_t h = f->Height();
    y += f->YOffset() + h / 2;
    CString8 text;
    text.AssignBytes(ref.chars, n);
    if (number != kNoNumber)
        text.Replace("^", numberText.CStr());
    if (!UseSystemFontSetting()) {
        CString8 narrow;
        FontCodesToNarrow(narrow, text);
        text = narrow;
    }
    const char* chars = text.CStr();
    // Taken anew because inserting the number can change the length that n gave.
    const int32_t length = StrNLen(chars, text.GetLength());
    int32_t start = 0;
    for (int32_t i = 0; i <= length; ++i) {
        if (i < length && chars[i] != '|')
            continue;
        const int32_t count = i - start;
        if (count > 0) {
            const int32_t rowWidth = f->StringWidth(chars + start, count);
            int32_t xs = x;
            if (hAlign == 1)
                xs = x - rowWidth / 2;
            else if (hAlign == 2)
                xs = x - rowWidth;
            if (graphics)
                f->DrawText(*graphics, chars + start, count, xs, y, false);
        }
        y += h;
        start = i + 1;
    }
}

void CTextTable::PrintNumber(CGraphics* graphics, int32_t font, int32_t x, int32_t y, int32_t hAlign, int32_t vAlign,
                             int32_t value, int32_t digits, int32_t zeroFill)
{
    CFont* f = CheckedFont(font);
    if (!f)
        return;
    InTextSpacing() = 0;
    const int32_t d = f->CharWidth('0');
    // A field wider than any number is never asked for; the bound keeps a hostile count small.
    digits = std::clamp(digits, 0, kMaxNumberDigits);
    CString8 format;
    // The format is built at run time: 5 digits give "%5d" and 12 give "%12d". With 0 it is "%0d",
    // which prints the number without padding.
    if (digits < 10) {
        const char widthFormat[] = {'%', static_cast<char>('0' + digits), 'd', 0};
        format = widthFormat;
    } else {
        format.Format("%%%dd", digits);
    }
    CString8 s;
    s.Format(format.CStr(), value);
    // Only leading spaces are replaced: 42 in a field of 5 turns from "   42" into "00042".
    if (zeroFill == 1) {
        for (int32_t i = 0; i < s.GetLength() && s.At(i) == ' '; ++i)
            s.GetData()[i] = '0';
    }
    const int32_t length = s.GetLength();
    // Each character counts as wide as '0', matching the fixed drawing asked for below. 1234 in a
    // field of 2 with digits 8 wide gives 4 * 8 - 1 = 31.
    const int32_t w = std::max(length, digits) * d - 1;
    if (hAlign == 1)
        x -= w / 2;
    else if (hAlign == 2)
        x -= w;
    const int32_t height = f->Height();
    y += f->YOffset() + height / 2;
    if (vAlign == 1)
        y -= height / 2;
    else if (vAlign == 2)
        y -= height;
    if (graphics)
        f->DrawText(*graphics, s.CStr(), length, x, y, true);
}

int32_t MeasureNumberWidth(CTextTable& table, int32_t value, int32_t font)
{
    return table.MeasureNumber(value, font);
}

// Returns two values in one: the font's height in the upper 16 bits and the number's width in the
// lower 16. A height of 16 and a width of 47 give 0x0010002F.
int32_t CTextTable::MeasureNumber(int32_t value, int32_t font)
{
    CFont* f = CheckedFont(font);
    if (!f)
        return 0;
    InTextSpacing() = 0;
    // Widened before negating, since the smallest 32-bit value has no positive counterpart in 32
    // bits.
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    int32_t k = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++k;
    }
    int32_t w = k * f->CharWidth('0') - CFont::GetSpacing(f, DefaultSpacing());
    if (value < 0)
        w += f->CharWidth('-');
    return static_cast<int32_t>((static_cast<uint32_t>(f->Height()) << 16) | (static_cast<uint32_t>(w) & 0xFFFFu));
}

// One row of a wrapped line: spaces at least indent wide (measured with the spacing kept from
// the row before), the characters from rowStart to end without the soft hyphens and with '|'
// made a space below mode 2, a hyphen when the row ends at one, and the row's '|'.
CString8 CTextTable::WrappedRow(CFont* f, const char* chars, int32_t rowStart, int32_t end, int32_t hyphen,
                                int32_t mode, int32_t indent, int32_t keptSpacing)
{
    CString8 row("");
    if (indent > 0) {
        // The shared spacing is swapped only while the indent is measured; the caller still needs
        // the current one for the text that follows.
        const int32_t spacing = InTextSpacing();
        InTextSpacing() = keptSpacing;
        int32_t sum = 0;
        while (sum < indent) {
            const int32_t space = f->CharWidth(' ');
            row.AppendChar(' ');
            sum += space;
            // A space of zero or negative width would never reach the indent, so one is enough
            // then. Otherwise the indent is rounded up: 20 with spaces 6 wide takes four.
            if (sum <= 0)
                break;
        }
        InTextSpacing() = spacing;
    }
    for (int32_t k = rowStart; k < end; ++k) {
        char ch = chars[k];
        if (ch == '~')
            continue;
        if (ch == '|' && mode < 2)
            ch = ' ';
        row.AppendChar(ch);
    }
    // A soft hyphen becomes visible only where the row was broken at it.
    if (end == hyphen)
        row.AppendChar('-');
    row.AppendChar('|');
    return row;
}

// Expands the constants, then breaks the text into rows that fit the width and returns how many
// were stored. Mode bit 1 gathers all rows in the destination line, while without it each row goes
// to the next line number. Mode bit 2 keeps '|' as a forced break; without it the bar is an
// ordinary space. The shared indent is used up by one call and is zeroed on every way out.
int32_t CTextTable::WrapLineWithConstants(int32_t mode, int32_t destination, int32_t source, int32_t width)
{
    int32_t defaultFont = DefaultFont();
    CFont* f = CheckedFont(defaultFont);
    int32_t& indentWidth = IndentWidth();
    int32_t& indentHeight = IndentHeight();
    if (!f) {
        indentWidth = 0;
        indentHeight = 0;
        return 0;
    }
    CString8 text;
    GetLine(source, text);
    Constants().Expand(text);
    const int32_t n = StrNLen(text.CStr(), text.GetLength());
    char* chars = text.GetData();
    InTextSpacing() = 0;
    int32_t keptSpacing = 0;
    int32_t rowStart = 0;
    int32_t i = 0;
    int32_t w = 0;
    int32_t heightSoFar = 0;
    int32_t breakAt = -1;
    int32_t hyphen = -1;
    int32_t rows = 0;
    CString8 accumulated;
    while (i < n) {
        CountChars(1);
        const uint8_t c = static_cast<uint8_t>(chars[i]);
        if (c == ' ') {
            breakAt = i;
            w += f->CharWidth(' ');
        } else if (c == '|') {
            if (!(mode & 2)) {
                chars[i] = ' ';
                breakAt = i;
                w += f->CharWidth(' ');
            } else {
                // The oversized width forces the row to end for any limit below 9999, and clearing
                // breakAt makes it end at this bar instead of an earlier space.
                breakAt = -1;
                w = 9999;
            }
        } else if (c == '~') {
            breakAt = i;
            hyphen = i;
        } else if (IsCode(c)) {
            if (i + 1 < n) {
                const int32_t digit = static_cast<uint8_t>(chars[++i]);
                if (c == kCodeFont) {
                    int32_t g = digit - '0';
                    if (CFont* switched = CheckedFont(g))
                        f = switched;
                } else if (c == kCodeSpacing) {
                    InTextSpacing() = digit - '4';
                }
            }
        } else {
            w += f->CharWidth(c);
        }
        ++i;
        int32_t wc = w;
        // A break at a soft hyphen adds a visible '-', so its width has to fit as well.
        if (hyphen != -1 && hyphen == breakAt)
            wc += f->CharWidth('-');
        // The indent lasts while the rows so far are lower than its height: with 30 and a font
        // height of 12, the rows at 0, 12 and 24 are indented and the one at 36 is not.
        if (heightSoFar < indentHeight)
            wc += indentWidth;
        if (wc <= width && i < n)
            continue;

        // A row that is too wide ends at its last break, otherwise at the current position or the
        // bar just read. With glyphs 10 wide and a width of 35, "ab cd" overflows at 'c' (40), so
        // end goes back to the space at 2.
        int32_t end = 0;
        if (wc > width && breakAt != -1)
            end = breakAt;
        else
            end = chars[i - 1] == '|' ? i - 1 : i;
        const bool skips = end < n && (chars[end] == ' ' || chars[end] == '|' || chars[end] == '~');
        // A row that would take nothing and skip nothing is cut after the current character.
        if (end <= rowStart && !skips)
            end = i;

        const int32_t indent = heightSoFar < indentHeight ? indentWidth : 0;
        const CString8 row = WrappedRow(f, chars, rowStart, end, hyphen, mode, indent, keptSpacing);
        // The next row's indent is measured with the spacing in force where this row stopped.
        keptSpacing = InTextSpacing();
        if (!NamesLine(destination))
            break;
        if (!(mode & 1)) {
            SetLine(destination, row);
            ++destination;
        } else {
            accumulated.Append(row);
            SetLine(destination, accumulated);
        }
        // The space, bar or soft hyphen at the break is dropped, so the next row does not start
        // with it.
        if (skips)
            ++end;
        // Scanning goes back to the break, so characters already read beyond it are counted again
        // for the new row.
        rowStart = i = end;
        breakAt = hyphen = -1;
        w = 0;
        ++rows;
        heightSoFar += f->Height();
    }
    indentWidth = 0;
    indentHeight = 0;
    return rows;
}

// Cuts a single-row line at the last character that fits and returns true only if it stored a
// shorter text. Lines that already fit leave early through the cached width.
bool CTextTable::TruncateLine(int32_t line, int32_t width)
{
    int32_t defaultFont = DefaultFont();
    CFont* f = CheckedFont(defaultFont);
    if (!f || LineWidth(line) <= width)
        return false;
    CString8 text;
    GetLine(line, text);
    InTextSpacing() = 0;
    const int32_t n = StrNLen(text.CStr(), text.GetLength());
    const char* chars = text.CStr();
    int32_t w = 0;
    for (int32_t i = 0; i < n; ++i) {
        CountChars(1);
        const uint8_t c = static_cast<uint8_t>(chars[i]);
        // A text with more than one row is left alone.
        if (c == '|')
            return false;
        if (IsCode(c)) {
            if (i + 1 < n) {
                const int32_t digit = static_cast<uint8_t>(chars[++i]);
                if (c == kCodeFont) {
                    int32_t g = digit - '0';
                    if (CFont* switched = CheckedFont(g))
                        f = switched;
                } else if (c == kCodeSpacing) {
                    InTextSpacing() = digit - '4';
                }
            }
            // Codes take no width themselves but stay in the part that is kept.
            continue;
        }
        w += f->CharWidth(c);
        if (w > width) {
            // The character that passed the width is left out: with glyphs 10 wide and a width of
            // 25, the third one brings w to 30 at i = 2, and two characters remain.
            SetLine(line, CString8(chars, i));
            return true;
        }
    }
    return false;
}
