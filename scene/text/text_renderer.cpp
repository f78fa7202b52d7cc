/*
 * Renders texts in the system font into cached pixel strips and copies them onto the frame
 * surface. DrawCached runs the whole path: RenderText finds a matching entry or has AddEntry make
 * one, Current hands it back, and the copy loop converts its pixels to the frame's format. Strips
 * are RGB565 whatever the frame uses, so StripPixel and FramePixel must agree on that layout. The
 * current entry is kept as an index, which has to be set again after an eviction shifts the
 * entries.
 */
#include "scene/text/text_renderer.h"

#include <algorithm>

#include "core/engine_settings.h"
#include "core/log.h"
#include "core/shell_ordinals.h"
#include "core/string16.h"
#include "graphics/display.h"
#include "graphics/surface.h"
#include "host/system_font.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"

namespace {

// The shell's user-interface metric that gives the font size in pixels.
constexpr int32_t kMetricFontSize = 2;
constexpr int32_t kHighResolutionShrink = 5;

bool ShellFontSize(int32_t& size)
{
    return ShellGetUIMetrics(kMetricFontSize, size);
}

int32_t ZoomOf(EngineServices* services)
{
    // Coordinates are divided by the result, so absent services or settings give 1, never 0.
    const EngineSettings* settings = services ? services->GetSettings() : nullptr;
    return settings && settings->IsZoomed() ? 2 : 1;
}

// 0x0RGB of the X1R5G5B5 pixel the colour takes, moved to RGB565 (the lowest green bit 0).
uint16_t StripPixel(int32_t red, int32_t green, int32_t blue)
{
    // Clamping comes first, so a value outside 0 to 255 cannot spill into the neighbouring
    // channel. White gives 0x7FFF here and 0xFFDF once red and green have moved up a bit.
    const auto five = [](int32_t c) { return static_cast<uint32_t>(std::clamp(c, 0, 255)) >> 3; };
    const uint32_t p = five(red) << 10 | five(green) << 5 | five(blue);
    return static_cast<uint16_t>(((p & 0x7FE0) << 1) | (p & 0x1F));
}

// A strip pixel in the frame's own format.
uint32_t FramePixel(uint16_t p, int32_t formatNumber)
{
    // The strip's white, 0xFFDF, becomes 0x7FFF in format 15. Format 24 repeats each channel's top
    // bits in its low ones and yields 0xFFFBFF: green stops at 251 because its lowest strip bit is
    // 0.
    switch (formatNumber) {
    case 15:
        return ((p >> 1) & 0x7FE0u) | (p & 0x1Fu);
    case 24: {
        const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    default:
        return p;
    }
}

}  // namespace

CWinCETextRenderer::CWinCETextRenderer(EngineServices* services, int32_t bitsPerPixel, int32_t frameWidth,
                                       int32_t frameHeight, bool highResolution)
    : services_(services), bitsPerPixel_(bitsPerPixel), width_(frameWidth), height_(frameHeight),
      highResolution_(highResolution)
{
}

int32_t CWinCETextRenderer::Zoom() const
{
    return ZoomOf(services_);
}

const CWinCETextRenderer::Entry* CWinCETextRenderer::Current() const
{
    if (currentEntry_ < 0 || static_cast<size_t>(currentEntry_) >= entries_.size())
        return nullptr;
    return &entries_[static_cast<size_t>(currentEntry_)];
}

void CWinCETextRenderer::RenderText(const CString8& text, int32_t x, int32_t y)
{
    // Colours are not compared, so an entry keeps those it was rendered with. A hit does not move
    // the entry: eviction goes by the order of rendering, not by last use.
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.x == x && entry.y == y && StringEquals(entry.text, text)) {
            currentEntry_ = static_cast<int32_t>(i);
            return;
        }
    }
    AddEntry(text, x, y);
}

void CWinCETextRenderer::AddEntry(const CString8& text, int32_t x, int32_t y)
{
    if (entries_.size() >= kMaxEntries)
        entries_.pop_front();
    Entry entry;
    entry.text = text;
    entry.x = x;
    entry.y = y;

    int32_t metric = 0;
    ShellFontSize(metric);
    // The subtraction makes the negative height larger in magnitude: a metric of 12 gives -12, or
    // -17 in high resolution.
    const int32_t height = -metric - (highResolution_ ? kHighResolutionShrink : 0);
    std::unique_ptr<host::SystemFont> font = host::SystemFont::Open("Tahoma", height, false, false, false);
    CString16 wide;
    text.ToWide(wide);
    const char16_t* units = wide.CStr();
    const int32_t count = wide.GetLength();
    entry.width = font->TextWidth(units, count);
    entry.height = font->CellHeight();

    int32_t textColor[3] = {};
    int32_t backgroundColor[3] = {};
    if (SceneContext* scene = services_ ? services_->GetSceneContext() : nullptr) {
        for (int k = 0; k < 3; ++k) {
            textColor[k] = scene->loading.loadingTextColor[k];
            backgroundColor[k] = scene->loading.loadingBackgroundColor[k];
        }
    }
    entry.key = StripPixel(backgroundColor[0], backgroundColor[1], backgroundColor[2]);
    const uint16_t ink = StripPixel(textColor[0], textColor[1], textColor[2]);
    const int64_t pixels = static_cast<int64_t>(std::max(width_, 0)) * std::max(entry.height, 0);
    // The strip starts out as nothing but the key, which DrawCached treats as transparent.
    entry.strip.assign(static_cast<size_t>(pixels), entry.key);

    // Centres the text: x = 320 with zoom 2 and a width of 101 gives 160 - 50 = 110. The result
    // can be negative, so the box below is clamped to keep the strip index in range.
    const int32_t left = x / Zoom() - entry.width / 2;
    host::TextCoverage plane;
    plane.Reset(0, 0, width_, entry.height);
    // Only the box the text was given is drawn into.
    const int32_t boxLeft = std::max(left, 0);
    const int32_t boxRight = std::min(left + entry.width, width_);
    font->Render(units, count, left, 0, plane);
    for (int32_t row = 0; row < entry.height; ++row) {
        for (int32_t column = boxLeft; column < boxRight; ++column) {
            // Coverage is cut at half, not blended, so a pixel is exactly ink or exactly key and
            // the key comparison leaves no fringe.
            if (plane.At(column, row) >= 128)
                entry.strip[static_cast<size_t>(row) * width_ + column] = ink;
        }
    }
    entries_.push_back(std::move(entry));
    currentEntry_ = static_cast<int32_t>(entries_.size()) - 1;
    ++renderCount_;
}

void CWinCETextRenderer::DrawCached(const CString8& text, int32_t x, int32_t y)
{
    RenderText(text, x, y);
    const Entry* entry = Current();
    CDisplay* display = services_ ? services_->GetDisplay() : nullptr;
    Surface* frame = display ? display->GetFrameSurface() : nullptr;
    if (!entry || !frame || !frame->pixels)
        return;
    // With y = 400, zoom 2 and a height of 14, top is 186 and the text fills rows 186 to 199.
    const int32_t top = y / Zoom() - entry->height;
    const int32_t columns = std::min(width_, frame->width);
    // Depths of 16 and 32 bits pass the test below; 15 gives 1 and 24 gives 3, and both draw
    // nothing.
    const int32_t bytes = frame->bitsPerPixel / 8;
    if (bytes != 2 && bytes != 4)
        return;
    for (int32_t row = 0; row < entry->height; ++row) {
        const int32_t frameRow = top + row;
        if (frameRow < 0 || frameRow >= frame->height)
            continue;
        const uint16_t* source = entry->strip.data() + static_cast<size_t>(row) * width_;
        uint8_t* target = frame->pixels + static_cast<int64_t>(frameRow) * frame->pitch;
        for (int32_t column = 0; column < columns; ++column) {
            const uint16_t p = source[column];
            if (p == entry->key)
                continue;
            if (bytes == 2)
                reinterpret_cast<uint16_t*>(target)[column] = static_cast<uint16_t>(FramePixel(p, frame->formatNumber));
            else
                reinterpret_cast<uint32_t*>(target)[column] = FramePixel(p, frame->formatNumber);
        }
    }
}

int32_t GetUIFontHeight(EngineServices& services)
{
    int32_t metric = 0;
    if (!ShellFontSize(metric)) {
        Log(kLogError, "GetUIFontHeight() error");
        return 0;
    }
    const CWinCETextRenderer* renderer = services.GetTextRenderer();
    const float scale = renderer && renderer->IsHighResolution() ? 1.5f : 1.0f;
    // The cast drops the fraction: a metric of 13 at zoom 1 and scale 1.5 gives 19.
    return static_cast<int32_t>(static_cast<float>(metric * ZoomOf(&services)) * scale);
}

void DrawSystemText(EngineServices& services, const CString8& text, int32_t x, int32_t y)
{
    if (CWinCETextRenderer* renderer = services.GetTextRenderer())
        renderer->DrawCached(text, x, y);
}
