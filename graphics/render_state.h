#pragma once

// The drawing state of one run of the engine: frame geometry, blending and light painting, the
// fade and the screen transition, and the drawing tables. Part of the scene context; graphics
// code takes it by pointer (null where no engine runs) instead of the whole context.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer.h"
#include "core/string8.h"

class CImage;

struct FrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A rectangle by its edges, x1 and y1 exclusive; all four 0 means none.
struct DrawClip {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    bool IsNone() const { return x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0; }
    bool operator==(const DrawClip&) const = default;
};

struct RenderState {
    RenderState();
    ~RenderState();

    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // Start values of a new run.
    void Reset();

    // The frame buffer's size.
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    // What the scripts see of the frame and where they may draw.
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    std::vector<FrameRect> frameRects;
    // The drawing bounds that every clip of the draw list stays inside (right = x + width,
    // bottom = y + height), and the size of the current draw target: the whole frame, or an
    // image while the draw list draws into one.
    FrameRect fullRect;
    int32_t areaWidth = 0;
    int32_t areaHeight = 0;

    // Drawing state of the draw-list playback, which sprite and text drawing read as well.
    DrawClip clip;
    DrawClip savedClip;
    // Images, sprites and the background are not drawn inside it; images and sprites
    // ignore it while it is suspended.
    DrawClip exclusion;
    bool exclusionSuspended = false;
    // Sprites, images and shapes go through blendWeights.
    bool blendOn = false;
    // The world flag of the command being played.
    bool commandWorld = false;
    // 0 plays every command; 1 skips those with the world flag, 2 those without it.
    int32_t passFilter = 0;
    // Colours (0x0RGB) of system-font text whose font has none of its own.
    uint16_t defaultTextColor = 0;
    uint16_t defaultOutlineColor = 0;
    // The frame as the display turns it: 1 or -1 a quarter turn, 0 none.
    int32_t rotationDirection = 0;

    int16_t blendWeights[6] = {};
    // Light painting: -1 paints nothing. The map (one cell per frame pixel) is a block from
    // AllocZeroed that this record frees.
    int16_t lightValue = -1;
    uint8_t lightLevel = 0;
    uint8_t* lightMap = nullptr;
    uint32_t lightMapBytes = 0;
    uint8_t lightMapInUse = 0;
    // The colour table is read where it lies, in the module's bytecode, at every presentation,
    // so a script that rewrites it changes the tint; none while lightPaletteCode is null.
    const CBuffer<uint8_t>* lightPaletteCode = nullptr;
    int32_t lightPaletteOffset = 0;

    // Three signed factors for each of the 256 light values, or null when there is no palette
    // or it no longer lies wholly inside the code (another module's, shorter).
    const int8_t* LightColorTable() const;
    void ClearLightPalette()
    {
        lightPaletteCode = nullptr;
        lightPaletteOffset = 0;
    }

    // The fade: length in frames (negative runs it backwards), step, delay before it starts.
    int32_t fadeLength = 0;
    int32_t fadeStep = 0;
    int32_t fadeDelay = 0;
    // How the fade covers the frame (0..6), in which native colour, and the picture of type 6.
    int32_t fadeType = 0;
    uint32_t fadeColor = 0;
    CString8 fadeImageName;
    std::unique_ptr<CImage> fadeImage;
    std::unique_ptr<CImage> capturedFrame;

    // Borders around the level view, drawn once in the next render.
    bool letterboxPending = false;
    uint8_t letterboxColor[3] = {};
    // The next render copies this rectangle of its target into an empty image slot.
    bool screenshotPending = false;
    int32_t screenshotSlot = 0;
    int32_t screenshotRect[4] = {};  // x, y, width, height

    // The screen transition between two captured frames.
    bool transitionCapture = false;
    bool transitionActive = false;
    bool transitionFromReady = false;
    bool transitionToReady = false;
    int32_t transitionDuration = 0;
    int32_t transitionType = 0;
    // Tick count of the transition's first step; 0 before it.
    uint32_t transitionStart = 0;
    std::unique_ptr<CImage> transitionFrom;
    std::unique_ptr<CImage> transitionTo;

    // The 16.16 sine (720 steps a turn, with a quarter more) and arcsine tables of the shapes.
    std::vector<int32_t> sineTable;
    std::vector<int32_t> arcsineTable;
};
