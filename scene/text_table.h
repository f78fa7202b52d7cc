#pragma once

#include <cstdint>
#include <map>

#include "core/string8.h"

class CDrawList;
class CGraphics;
class SceneContext;

// The module's text lines, addressed by number; a member of the scene context. Until the
// module loader fills it from a text file, lines exist once something writes them.
class CTextTable {
public:
    explicit CTextTable(SceneContext& scene) : scene_(scene) {}

    // The characters of the line, without the "|" that ends it; empty for a line never written.
    void GetLine(int32_t line, CString8& text) const;
    // Writes the text as the line, ended by "|" unless it already ends so (empty becomes "|").
    int32_t SetLine(int32_t line, const CString8& text);
    // The same, kept within what the line can hold (lines have no fixed room yet).
    int32_t SetLineClipped(int32_t line, const CString8& text) { return SetLine(line, text); }

    // Draw-list opcodes 3 and 4 (number -999999: none) and 5; printing comes with the fonts.
    void PrintLine(CGraphics*, int32_t /*font*/, int32_t /*x*/, int32_t /*y*/,
                   int32_t /*hAlign*/, int32_t /*vAlign*/, int32_t /*line*/, int32_t /*number*/)
    {
    }
    void PrintNumber(CGraphics*, int32_t /*font*/, int32_t /*x*/, int32_t /*y*/,
                     int32_t /*hAlign*/, int32_t /*vAlign*/, int32_t /*value*/,
                     int32_t /*digits*/, int32_t /*zeroFill*/)
    {
    }

    // The draw list being played, and whether negative line numbers then read its per-frame
    // strings (virtual-machine mode) rather than the machine's dynamic lines.
    void SetDrawList(CDrawList* list, bool frameStrings)
    {
        drawList_ = list;
        drawListStrings_ = frameStrings;
    }
    CDrawList* GetDrawList() const { return drawList_; }
    bool ReadsDrawListStrings() const { return drawListStrings_; }

    SceneContext& GetScene() const { return scene_; }

    // Forget the cached widths of every line, or of the lines measured in one font (they are
    // not cached yet).
    void InvalidateAll() {}
    void InvalidateLinesOfFont(int32_t /*font*/) {}

private:
    SceneContext& scene_;
    CDrawList* drawList_ = nullptr;
    bool drawListStrings_ = false;
    std::map<int32_t, CString8> lines_;
};
