/*
 * Measures and draws text with a face of the host. DrawText widens the font codes, drops the '|'
 * characters, works out the rectangle the text can touch and sets the clip, once for the whole
 * target or once for each band around the exclusion rectangle. Each clip is followed by a
 * DrawTextPass, which reads it back and calls Paint for the outline copies and then for the text.
 * Paint has the face render coverage and blends it straight into the display's frame surface, so
 * the clip must be set before the pass.
 */
#include "scene/text/system_font.h"

#include <algorithm>
#include <cstring>

#include "core/font_code_map.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/pixel_format.h"
#include "host/system_font.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "scene/draw_list.h"
#include "scene/sprites/sprite_view.h"

namespace {

constexpr size_t kMaxFaceUnits = 31;

std::u16string Widen(const char* text, int32_t count)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    for (int32_t i = 0; (count < 0 || i < count) && text[i] != 0; ++i)
        out.push_back(FontCodeToWide(static_cast<uint8_t>(text[i])));
    return out;
}

uint32_t Mix(uint32_t colour, uint32_t old, uint32_t coverage, const PixelFormat& f)
{
    // A weighted mean per channel, with 127 added to round to nearest: s 31 over d 0 at coverage
    // 128 gives (3968 + 127) / 255 = 16.
    auto channel = [&](uint32_t mask, uint32_t shift) {
        const uint32_t s = (colour & mask) >> shift;
        const uint32_t d = (old & mask) >> shift;
        return ((s * coverage + d * (255 - coverage) + 127) / 255) << shift;
    };
    return channel(f.redMask, f.redShift) | channel(f.greenMask, f.greenShift) |
           channel(f.blueMask, f.blueShift) | f.reserved;
}

}  // namespace

CSystemFont::CSystemFont(SceneContext& context, const CString8& face, int32_t size, bool bold,
                         bool italic, bool antialiased)
    : CFont(context), italic_(italic)
{
    const char* name = face.CStr() != nullptr ? face.CStr() : "";
    // A null name becomes an empty one, and a name past 31 bytes is cut.
    face_.assign(name, std::min(std::strlen(name), kMaxFaceUnits));
    font_ = host::SystemFont::Open(face_, size, bold, italic, antialiased);
    height_ = font_->CellHeight();  // the height of "A" is the cell's
    // The minus applies before the division, which truncates toward zero: height 13 gives -6.
    yOffset_ = -height_ / 2;
}

CSystemFont::CSystemFont(SceneContext& context, int32_t size)
    : CSystemFont(context, CString8("Tahoma"), size, false, false, false)
{
}

CSystemFont::~CSystemFont() = default;

int32_t CSystemFont::Extent(const std::u16string& text, int32_t count) const
{
    const int32_t n = count < 0 ? static_cast<int32_t>(text.size())
                                : std::min<int32_t>(count, static_cast<int32_t>(text.size()));
    return font_->TextWidth(text.data(), n);
}

int32_t CSystemFont::CharWidth(uint8_t character)
{
    const char16_t unit = FontCodeToWide(character);
    return font_->TextWidth(&unit, 1);
}

int32_t CSystemFont::StringWidth(const char* text, int32_t count)
{
    const std::u16string wide = Widen(text, count);
    return font_->TextWidth(wide.data(), static_cast<int32_t>(wide.size()));
}

int32_t CSystemFont::DrawText(CGraphics& graphics, const char* text, int32_t count, int32_t x,
                              int32_t y, bool /*fixed*/)
{
    // The whole text is converted whatever count says; Paint applies count later, to the
    // characters left once the bars are gone. The width measured below, and with it the returned
    // x, is that of the whole text.
    std::u16string wide = Widen(text, -1);
    std::erase(wide, u'|');
    const SpriteView view = SpriteView::Of(context_);
    int32_t x0 = x, y0 = y;
    // Without the world flag the text is moved by the view's border; the returned x stays in the
    // caller's coordinates.
    if (!view.world) {
        x0 += view.borderLeft;
        y0 += view.borderTop;
    }
    const int32_t cx = Extent(wide, -1);
    // Slightly larger than the text cells, which leaves room for the outline copies shifted by one
    // pixel.
    const int32_t left = x0 - 1, top = y0 - 3, right = x0 + 2 + cx, bottom = y0 + 1 + height_;
    const ExclusionBox& e = view.exclusion;
    // Touching edges do not count as overlap. Text from 9 to 62 over an exclusion from 30 to 40
    // gets a left band 21 wide and a right band 22 wide starting at 40, besides any bands above
    // and below.
    if (right > e.left && left < e.right && top < e.bottom && bottom > e.top) {
        // Around the exclusion rectangle: every band runs whatever its clip comes out as.
        if (bottom > e.top && top < e.top) {
            IntersectAndSetClip(&graphics, context_.render, left, top, right - left, e.top - top);
            DrawTextPass(graphics, wide, count, x0, y0);
        }
        if (top < e.bottom && bottom > e.bottom) {
            IntersectAndSetClip(&graphics, context_.render, left, e.bottom, right - left, bottom - e.bottom);
            DrawTextPass(graphics, wide, count, x0, y0);
        }
        if (right > e.left && left < e.left) {
            IntersectAndSetClip(&graphics, context_.render, left, top, e.left - left, bottom - top);
            DrawTextPass(graphics, wide, count, x0, y0);
        }
        if (left < e.right && right > e.right) {
            IntersectAndSetClip(&graphics, context_.render, e.right, top, right - e.right, bottom - top);
            DrawTextPass(graphics, wide, count, x0, y0);
        }
    } else {
        graphics.SetClip(0, 0, view.targetWidth, view.targetHeight);
        DrawTextPass(graphics, wide, count, x0, y0);
    }
    return x + cx + 1;
}

void CSystemFont::DrawTextPass(CGraphics& graphics, const std::u16string& text, int32_t count,
                               int32_t x, int32_t y)
{
    const SpriteView view = SpriteView::Of(context_);
    uint32_t textColour = textColour_, outline = outlineColour_;
    // Without engineSystemFonts the render state's default colours replace the font's own.
    if (!context_.conventions.engineSystemFonts) {
        textColour = context_.render.defaultTextColor;
        outline = context_.render.defaultOutlineColor;
    }
    int32_t clipX = 0, clipY = 0, clipW = view.targetWidth, clipH = view.targetHeight;
    graphics.ClipRect(clipX, clipY, clipW, clipH);
    struct Offset {
        uint32_t bit;
        int32_t dx, dy;
    };
    // Bits 12-15 of the outline colour each ask for a copy one pixel up, left, right or down:
    // 0x1F00 paints one red copy above. The text itself goes last so that it covers the copies.
    static constexpr Offset kPasses[] = {{0x1000, 0, -1}, {0x2000, -1, 0}, {0x4000, 1, 0}, {0x8000, 0, 1}};
    for (const Offset& pass : kPasses)
        if ((outline & pass.bit) != 0)
            Paint(x + pass.dx, y + pass.dy, text, count, outline, clipX, clipY, clipW, clipH);
    Paint(x, y, text, count, textColour, clipX, clipY, clipW, clipH);
}

void CSystemFont::Paint(int32_t x, int32_t y, const std::u16string& text, int32_t count,
                        uint32_t colour, int32_t clipX, int32_t clipY, int32_t clipW, int32_t clipH)
{
    CDisplay* display = context_.services.GetDisplay();
    Surface* frame = display != nullptr ? display->GetFrameSurface() : nullptr;
    if (frame == nullptr || frame->pixels == nullptr ||
        (frame->bitsPerPixel != 16 && frame->bitsPerPixel != 32))
        return;
    // The clip, kept inside the frame.
    const int64_t x0 = std::max<int64_t>(clipX, 0), y0 = std::max<int64_t>(clipY, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{clipX} + clipW, frame->width);
    const int64_t y1 = std::min<int64_t>(int64_t{clipY} + clipH, frame->height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // The plane takes the clip's place and size, so that the loops below visit only pixels inside
    // both clip and frame.
    host::TextCoverage plane;
    plane.Reset(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                static_cast<int32_t>(y1 - y0));
    const int32_t n = count < 0 ? static_cast<int32_t>(text.size())
                                : std::min<int32_t>(count, static_cast<int32_t>(text.size()));
    font_->Render(text.data(), n, x, y, plane);

    // Each 4-bit channel is scaled by 16, so 0x0F80 becomes 240, 128, 0 and the brightest value is
    // 240, not 255.
    const uint32_t pixel = PackScreenRgb(static_cast<int>((colour >> 8) & 15) * 16,
                                         static_cast<int>((colour >> 4) & 15) * 16,
                                         static_cast<int>(colour & 15) * 16);
    PixelFormat format;
    format.Init(frame->formatNumber);
    for (int32_t py = plane.top; py < plane.top + plane.height; ++py) {
        const uint8_t* cov = plane.cells.data() + static_cast<size_t>(py - plane.top) * plane.width;
        // The pitch counts bytes, so the row is found before the cast to the pixel type.
        uint8_t* row = frame->pixels + static_cast<ptrdiff_t>(py) * frame->pitch;
        for (int32_t i = 0; i < plane.width; ++i) {
            // Coverage 0 leaves the frame pixel alone and 255 overwrites it; just the values
            // between need the old pixel.
            const uint32_t c = cov[i];
            if (c == 0)
                continue;
            const int32_t px = plane.left + i;
            if (frame->bitsPerPixel == 16) {
                uint16_t* p = reinterpret_cast<uint16_t*>(row) + px;
                *p = static_cast<uint16_t>(c == 255 ? pixel : Mix(pixel, *p, c, format));
            } else {
                uint32_t* p = reinterpret_cast<uint32_t*>(row) + px;
                *p = c == 255 ? pixel : Mix(pixel, *p, c, format);
            }
        }
    }
}
