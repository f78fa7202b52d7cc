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

class CEngineControl;
class SceneContext;

class CTextTable {
public:
    static constexpr uint8_t kFlagFontMask = 0x1F;
    static constexpr uint8_t kFlagCodes = 0x20;
    static constexpr uint8_t kFlagNumber = 0x40;
    static constexpr uint8_t kFlagOneRow = 0x80;
    static constexpr int32_t kMaxBlockSize = 0xFFFFFF;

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

    // Set by the draw-list player around a machine's frame: negative lines then read these
    // per-frame strings; null returns them to the dynamic lines.
    void SetFrameStrings(TextLineEntries* strings) { frameStrings_ = strings; }
    TextLineEntries* GetFrameStrings() const { return frameStrings_; }

    int32_t GetLineCount() const { return lines_.count; }
    const CString8& GetFileName() const { return fileName_; }
    SceneContext& GetScene() const { return scene_; }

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

    LineRef Resolve(int32_t line) const;
    bool IsTableLine(int32_t line) const { return line >= 0 && line < lines_.count; }
    DynamicLines* Dynamic() const;
    CEngineControl* Owner() const;
    bool ReadFile(const CString8& path, Lines& out);

    SceneContext& scene_;
    CString8 fileName_;
    TextLineEntries* frameStrings_ = nullptr;
    Lines lines_;
};
