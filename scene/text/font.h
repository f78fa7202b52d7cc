// Text is drawn in fonts of two kinds behind one interface: sprite fonts draw each character
// as sprites of the module's object set, the system font draws with a face of the host.
// Characters are font codes; a count of -1 means up to the terminating 0 byte.
#pragma once

#include <cstdint>

class CGraphics;
class SceneContext;

class CFont {
public:
    static constexpr int32_t kSpacingUnset = 0x7FFFFFFF;

    explicit CFont(SceneContext& context) : context_(context) {}
    virtual ~CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    virtual bool IsSystemFont() const = 0;
    // Moves the advances of a font with its own spacing; a font without advances (the system
    // font, which the host's face spaces) has nothing to move.
    virtual void OnDefaultSpacingChanged(int32_t /*oldSpacing*/, int32_t /*newSpacing*/) {}
    // Draws count characters from (x, y); returns the x after the last character.
    virtual int32_t DrawText(CGraphics& graphics, const char* text, int32_t count, int32_t x,
                             int32_t y, bool fixed) = 0;
    virtual int32_t CharWidth(uint8_t character) = 0;
    virtual int32_t StringWidth(const char* text, int32_t count) = 0;
    virtual int32_t LeftEdge(uint8_t /*character*/) { return 0; }
    virtual int32_t Height() = 0;
    virtual int32_t YOffset() { return 0; }
    virtual void SetHeight(int32_t value) = 0;
    // Sets the font's own letter spacing; the system font's letters are spaced by the host's
    // face, so by default it has no effect.
    virtual void SetSpacing(int32_t /*value*/) {}

    // The font's own spacing when set, else the default spacing given.
    static int32_t GetSpacing(const CFont* font, int32_t defaultSpacing);
    static int32_t TextWidth(CFont* font, const char* text) { return font->StringWidth(text, -1); }

    int32_t GetFirstSprite() const { return firstSprite_; }
    // The virtual machine marks a font for release; it is deleted at the start of its next frame.
    bool IsReleased() const { return released_; }
    void SetReleased(bool on) { released_ = on; }

protected:
    SceneContext& context_;
    int32_t spacing_ = kSpacingUnset;
    int32_t firstSprite_ = -1;
    bool released_ = false;
};
