// The system-font text renderer: draws the loading screen's progress texts in the desktop's
// user-interface font. One exists for the whole run; the application object makes it at start-up.
// For now it only records the screen it was made for: drawing comes with the loading screen.
#pragma once

#include <cstdint>

class EngineServices;

class CWinCETextRenderer {
public:
    CWinCETextRenderer(EngineServices* services, int32_t bitsPerPixel, int32_t frameWidth, int32_t frameHeight,
                       bool highResolution);

    EngineServices* Services() const { return services_; }
    int32_t BitsPerPixel() const { return bitsPerPixel_; }
    int32_t BytesPerPixel() const { return bitsPerPixel_ / 8; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool IsHighResolution() const { return highResolution_; }
    // The entry drawn last; -1 before the first text.
    int32_t CurrentEntry() const { return currentEntry_; }

private:
    EngineServices* services_ = nullptr;
    int32_t bitsPerPixel_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool highResolution_ = false;
    int32_t currentEntry_ = -1;
};
