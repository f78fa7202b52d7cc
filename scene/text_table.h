#pragma once

#include <cstdint>
#include <map>

#include "core/string8.h"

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

    SceneContext& GetScene() const { return scene_; }

private:
    SceneContext& scene_;
    std::map<int32_t, CString8> lines_;
};
