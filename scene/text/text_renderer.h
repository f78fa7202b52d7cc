// The system-font text renderer: draws the loading screen's progress texts in the desktop's
// user-interface font. One exists for the whole run; the application object makes it at start-up.
//
// Each distinct (text, x, y) is rendered once into a strip as wide as the renderer's screen and
// as high as the text, in RGB565; later calls copy the strip into the frame, leaving out the
// pixels of the background colour. x is the text's horizontal middle and y its bottom edge, in
// the caller's coordinates (twice the frame's when the display doubles pixels).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/string8.h"

class EngineServices;
struct Surface;

class CWinCETextRenderer {
public:
    // The oldest entry makes room for a new one beyond this many.
    static constexpr size_t kMaxEntries = 256;

    CWinCETextRenderer(EngineServices* services, int32_t bitsPerPixel, int32_t frameWidth, int32_t frameHeight,
                       bool highResolution);

    // Makes the entry for (text, x, y) current, rendering it when there is none.
    void RenderText(const CString8& text, int32_t x, int32_t y);
    // Renders when needed, then copies the entry into the frame.
    void DrawCached(const CString8& text, int32_t x, int32_t y);

    EngineServices* Services() const { return services_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool IsHighResolution() const { return highResolution_; }
    // The entry drawn last; -1 before the first text.
    int32_t CurrentEntry() const { return currentEntry_; }
    size_t EntryCount() const { return entries_.size(); }
    // How many texts were rendered (not found among the entries).
    int32_t RenderCount() const { return renderCount_; }

    struct Entry {
        CString8 text;
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;   // the text's extent
        int32_t height = 0;
        std::vector<uint16_t> strip;  // Width() x height pixels, RGB565, rows top-down
        uint16_t key = 0;             // the background colour as the strip holds it
    };
    const Entry* Current() const;

private:
    void AddEntry(const CString8& text, int32_t x, int32_t y);
    int32_t Zoom() const;

    EngineServices* services_ = nullptr;
    int32_t bitsPerPixel_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool highResolution_ = false;
    int32_t currentEntry_ = -1;
    int32_t renderCount_ = 0;
    std::deque<Entry> entries_;
};

// The user-interface font's height: the shell's metric, times 2 when the display doubles
// pixels, times 1.5 on high-resolution screens; 0 (logged) when the shell has no metric.
int32_t GetUIFontHeight(EngineServices& services);
// Draws through the application's renderer.
void DrawSystemText(EngineServices& services, const CString8& text, int32_t x, int32_t y);
