#pragma once

// CTextTable: the text lines of the running module, in font codes (core/font_code_map.h).
//
// Line i of the table sits in a fixed slot of one character block: its text, '|', then zero
// bytes up to the slot's end, so a line can be rewritten in place up to the slot's room. For
// every line the table caches a pixel width (0xFFFF: not measured), a height and a flag byte
// (bits 0-4 the font measured in, then kFlagCodes, kFlagNumber, kFlagOneRow).
//
// Negative numbers name lines outside the file: line -n is the object machine's dynamic line n
// or, while the draw list plays a machine's frame, its per-frame string n. Numbers that name no
// line read as an empty line of size 0, and writes to them are ignored.
//
// "text.txt", little-endian: u32 text size (below 0x10000 the offsets are u16, else u32), u32
// line count N, N + 1 offsets (offset N is the block's size, at most 0xFFFFFF), the block.

#include <cstdint>
#include <vector>

#include "core/string8.h"
#include "scene/text/text_lines.h"

class CDrawList;
class CFont;
class CGraphics;
class CTextConstants;
class EngineSettings;
class SceneContext;

class CTextTable {
public:
    static constexpr uint8_t kFlagFontMask = 0x1F;
    static constexpr uint8_t kFlagCodes = 0x20;
    static constexpr uint8_t kFlagNumber = 0x40;
    static constexpr uint8_t kFlagOneRow = 0x80;
    static constexpr int32_t kMaxBlockSize = 0xFFFFFF;
    // The largest text file: the header, the offsets of 64 Ki lines and the largest block.
    static constexpr int64_t kMaxFileSize = 8 + 4 * (0x10000 + 1) + int64_t{kMaxBlockSize};

    explicit CTextTable(SceneContext& scene);

    // Loads "<name without its last extension>.txt" ("text.txt" for an empty name); the name
    // the table was loaded from loads nothing and succeeds. A failed load keeps the old lines.
    bool Load(const CString8& name);
    // The line count, then every line, each followed by "\n"; the old file stays whole when
    // writing fails.
    bool Save(const CString8& name);

    int8_t CharAt(int32_t line, int32_t i) const;
    bool IsBreakAt(int32_t line, int32_t i) const { return CharAt(line, i) == '|'; }
    // The character block by absolute position (table lines only).
    int8_t RawCharAt(int32_t position) const;
    void SetChar(int32_t position, uint8_t byte);
    int32_t LineLength(int32_t line) const;
    // Characters the line's slot holds before its '|' (table lines only).
    int32_t LineCapacity(int32_t line) const;
    // Where a table line's slot starts and ends in the character block; -1 for other numbers.
    int32_t SlotStart(int32_t line) const { return IsTableLine(line) ? lines_.offsets[line] : -1; }
    int32_t SlotEnd(int32_t line) const { return IsTableLine(line) ? lines_.offsets[line + 1] : -1; }

    // Writes the text, ended by '|' unless it already ends so, cut to the line's room.
    int32_t SetLine(int32_t line, const CString8& text);
    int32_t SetLineClipped(int32_t line, const CString8& text) { return SetLine(line, text); }
    // The line's text without its final '|'.
    void GetLine(int32_t line, CString8& out) const;
    // Removes characters from..to-1 of a table line (0 <= from < to <= length).
    void RemoveChars(int32_t line, int32_t from, int32_t to);
    int32_t CompareLines(int32_t a, int32_t b) const;

    int16_t CachedWidth(int32_t line) const;
    void SetCachedWidth(int32_t line, uint16_t width);
    int16_t CachedHeight(int32_t line) const;
    void SetCachedHeight(int32_t line, uint16_t height);
    uint8_t LineFlags(int32_t line) const;
    void SetLineFlags(int32_t line, uint8_t flags);
    void InvalidateLine(int32_t line);
    void InvalidateLinesOfFont(int32_t font);
    void InvalidateAll();

    // Printing and measuring in the fonts of the font table. A font number that names no font is
    // logged and font 0 is used; with no font 0 either, nothing is drawn or measured.
    static constexpr int32_t kNoNumber = -999999;
    static constexpr int32_t kMaxNumberDigits = 64;

    // Caches the line's width, height and flags in that font.
    void MeasureLine(int32_t line, int32_t font);
    bool NeedsMeasure(int32_t line, int32_t font) const;
    // In the current font, measured when the cache does not hold it.
    int32_t LineWidth(int32_t line);
    int32_t LineHeight(int32_t line);
    // Draws the line aligned around (x, y): hAlign 0 left, 1 centre, 2 right; vAlign 0 top,
    // 1 middle, 2 bottom. number replaces each '^' unless it is kNoNumber.
    void PrintLine(CGraphics* graphics, int32_t font, int32_t x, int32_t y, int32_t hAlign, int32_t vAlign,
                   int32_t line, int32_t number);
    // count characters of the line from start; returns the x after them.
    int32_t DrawSegment(CGraphics* graphics, CFont* font, int32_t line, int32_t start, int32_t count, int32_t x,
                        int32_t y, bool fixed);
    // value in at least digits places, leading blanks made '0' when zeroFill is 1; every digit
    // advances as far as '0'.
    void PrintNumber(CGraphics* graphics, int32_t font, int32_t x, int32_t y, int32_t hAlign, int32_t vAlign,
                     int32_t value, int32_t digits, int32_t zeroFill);
    // (font height << 16) | (width & 0xFFFF) of the number.
    int32_t MeasureNumber(int32_t value, int32_t font);
    // Breaks the source line, its text constants expanded, into rows no wider than width in the
    // default font: mode bit 0 clear writes them into lines from destination on, set joins them
    // in destination; bit 1 set keeps the source's rows. Returns the rows written.
    int32_t WrapLineWithConstants(int32_t mode, int32_t destination, int32_t source, int32_t width);
    // Cuts the first row of the line to width in the default font; true when it was cut.
    bool TruncateLine(int32_t line, int32_t width);

    // The draw list being played, and whether negative line numbers then read its per-frame
    // strings (where draw commands carry those texts) rather than the engine's dynamic lines.
    void SetDrawList(CDrawList* list, bool frameStrings)
    {
        drawList_ = list;
        drawListStrings_ = frameStrings;
    }
    CDrawList* GetDrawList() const { return drawList_; }
    bool ReadsDrawListStrings() const { return drawListStrings_ && drawList_; }

    int32_t GetLineCount() const { return lines_.count; }
    const CString8& GetFileName() const { return fileName_; }

private:
    struct Lines {
        int32_t count = 0;
        std::vector<int32_t> offsets;  // count + 1
        std::vector<uint8_t> chars;    // offsets[count] + 2, the last two zero
        std::vector<uint16_t> widths;
        std::vector<uint16_t> heights;
        std::vector<uint8_t> flags;
    };
    // One line's characters and caches, wherever it lives; empty when the number names nothing.
    struct LineRef {
        const uint8_t* chars = nullptr;
        int32_t size = 0;  // bytes of the slot or the text
        uint16_t* width = nullptr;
        uint16_t* height = nullptr;
        uint8_t* flags = nullptr;
    };

    static int32_t LengthOf(const uint8_t* chars, int32_t size);
    LineRef Resolve(int32_t line) const;
    bool NamesLine(int32_t line) const { return Resolve(line).width != nullptr; }
    bool IsTableLine(int32_t line) const { return line >= 0 && line < lines_.count; }
    DynamicLines* Dynamic() const;
    bool ReadFile(const CString8& path, Lines& out);

    CFont* CheckedFont(int32_t& font) const;
    CFont* InTextFont(int32_t line, int32_t font, bool measuring) const;
    // PrintLine's parts. The rows wholly above the top bound, passed without drawing: the index
    // of the first row kept, with y moved down past the others.
    int32_t SkipRowsAbove(const LineRef& ref, int32_t n, int32_t h, int32_t& y);
    // A line of one row without codes or a number, in font f of row height h or the font its
    // leading font code names.
    void PrintOneRow(CGraphics* graphics, CFont* f, int32_t h, int32_t line, const LineRef& ref, int32_t n,
                     int32_t x, int32_t y, int32_t hAlign, int32_t vAlign, int32_t cachedWidth,
                     int32_t cachedHeight);
    // The bitmap-font rows from rowStart down to the bottom bound, each measured, aligned and drawn.
    void PrintRows(CGraphics* graphics, CFont* argumentFont, int32_t h, int32_t line, const LineRef& ref,
                   int32_t n, int32_t rowStart, int32_t x, int32_t y, int32_t hAlign,
                   const CString8& numberText);
    CString8 WrappedRow(CFont* f, const char* chars, int32_t rowStart, int32_t end, int32_t hyphen, int32_t mode,
                        int32_t indent, int32_t keptSpacing);
    void DrawRowWithCodes(CGraphics* graphics, CFont*& f, int32_t line, const LineRef& ref, int32_t from,
                          int32_t to, int32_t x, int32_t y, const CString8& numberText);
    void PrintSystemRows(CGraphics* graphics, CFont* f, int32_t x, int32_t y, int32_t hAlign, const LineRef& ref,
                         int32_t n, int32_t number, const CString8& numberText);

    // The engine state that printing reads and writes.
    CFont* FontSlot(int32_t n) const;
    int32_t& InTextSpacing();
    int32_t DefaultSpacing() const;
    int32_t CurrentFont() const;
    int32_t DefaultFont() const;
    // System fonts print and measure through the renderer.
    bool EngineSystemFonts() const;
    bool UseSystemFontSetting() const;
    int32_t BoundsTop() const;
    int32_t BoundsBottom() const;
    int32_t& IndentWidth();
    int32_t& IndentHeight();
    void CountChars(int32_t n);
    CTextConstants Constants();
    const EngineSettings* Settings() const;

    SceneContext& scene_;
    CString8 fileName_;
    CDrawList* drawList_ = nullptr;
    bool drawListStrings_ = false;
    Lines lines_;
};

int32_t MeasureNumberWidth(CTextTable& table, int32_t value, int32_t font);
