#pragma once

// The state of the screens that script commands run modally: the start-up splash and the
// preview screen's slots.

#include <cstdint>
#include <memory>

#include "core/string8.h"
#include "graphics/image.h"

struct SplashState {
    // The start-up splash is showing: the record-area store commands end their object. No
    // start-up of this runtime shows one, so only a test sets it.
    bool showing = false;
};

struct PreviewState {
    // The picture block: previous, next, up, down, exit, link.
    std::unique_ptr<CImage> images[6];
    // The entry shown: its picture, background colour (a raw frame-buffer pixel) and lines.
    std::unique_ptr<CImage> entryPicture;
    uint32_t entryColor = 0;
    CString8 link;
    CString8 description;
    int32_t entryCount = 0;
    int32_t entry = 0;
    int32_t font = 0;
    // The text-table line that holds the wrapped description.
    int32_t descriptionLine = 0;
    // Pixels the description is scrolled up (a multiple of 10), and where its end is in view.
    int32_t scroll = 0;
    int32_t maxScroll = 0;
};
