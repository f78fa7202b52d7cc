// The system font: a face of the host (by name, size and style) that measures and draws
// UTF-16 text. Its text always lands in the frame, also while the draw list plays into an
// image, around the exclusion rectangle, with up to four outline passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/string8.h"
#include "scene/text/font.h"

namespace host {
class SystemFont;
}

class CSystemFont : public CFont {
public:
    // The face name is cut to its first 31 characters.
    CSystemFont(SceneContext& context, const CString8& face, int32_t size, bool bold,
                bool italic, bool antialiased);
    // The default face "Tahoma", plain.
    CSystemFont(SceneContext& context, int32_t size);
    ~CSystemFont() override;

    bool IsSystemFont() const override { return true; }
    int32_t DrawText(CGraphics& graphics, const char* text, int32_t count, int32_t x, int32_t y,
                     bool fixed) override;
    int32_t CharWidth(uint8_t character) override;
    int32_t StringWidth(const char* text, int32_t count) override;
    int32_t Height() override { return height_; }
    int32_t YOffset() override { return yOffset_; }
    // No effect: the face's size, chosen when the font is made, sets the height.
    void SetHeight(int32_t) override {}

    // One drawing of the text at (x, y) into the frame, clipped to the frame and the graphics'
    // clip: the outline passes that the outline colour asks for, then the text.
    void DrawTextPass(CGraphics& graphics, const std::u16string& text, int32_t count, int32_t x,
                      int32_t y);

    // 12-bit colours 0x0RGB of virtual-machine mode; the outline's bits 12-15 ask for passes
    // above, left, right and below.
    void SetColours(uint32_t text, uint32_t outline)
    {
        textColour_ = text;
        outlineColour_ = outline;
    }
    uint32_t GetTextColour() const { return textColour_; }
    uint32_t GetOutlineColour() const { return outlineColour_; }
    bool IsItalic() const { return italic_; }
    const std::string& FaceName() const { return face_; }

private:
    int32_t Extent(const std::u16string& text, int32_t count) const;
    void Paint(int32_t x, int32_t y, const std::u16string& text, int32_t count, uint32_t colour,
               int32_t clipX, int32_t clipY, int32_t clipW, int32_t clipH);

    std::unique_ptr<host::SystemFont> font_;
    std::string face_;
    uint32_t textColour_ = 0;
    uint32_t outlineColour_ = 0;
    int32_t height_ = 0;
    int32_t yOffset_ = 0;
    bool italic_ = false;
};
