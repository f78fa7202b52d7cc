#pragma once

#include <cstdint>
#include <map>

#include "core/string8.h"

class CEngineControl;
class EngineContext;

// The module's text lines, addressed by number; a member of the engine context. Until the
// module loader fills it from a text file, lines exist once something writes them.
class CTextTable {
public:
    CTextTable(CEngineControl* owner, EngineContext* context) : owner_(owner), context_(context) {}

    // The characters of the line, without the "|" that ends it; empty for a line never written.
    void GetLine(int32_t line, CString8& text) const;
    // Writes the text as the line, ended by "|" unless it already ends so (empty becomes "|").
    int32_t SetLine(int32_t line, const CString8& text);
    // The same, kept within what the line can hold (lines have no fixed room yet).
    int32_t SetLineClipped(int32_t line, const CString8& text) { return SetLine(line, text); }

    CEngineControl* GetOwner() const { return owner_; }
    EngineContext* GetContextOf() const { return context_; }

private:
    CEngineControl* owner_ = nullptr;
    EngineContext* context_ = nullptr;
    std::map<int32_t, CString8> lines_;
};
