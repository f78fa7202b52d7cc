// The display: the screen (the host's raw frame buffer), the off-screen frame buffer every frame
// is drawn into, and the presentation of that frame on the screen, plain, pixel-doubled or
// turned by 90 degrees, after the light map's tint.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/surface.h"

class GraphicsServices;
class CImage;

namespace host {
struct RawFrameBuffer;
}

// What the presentation reads of the engine for one frame: the settings' flags and the render
// state's rotation and lighting. The light map is refilled through lightMap.
struct DisplayState {
    bool rotationEnabled = false;  // EngineSettings::IsRotationEnabled
    bool zoomed = false;           // EngineSettings::IsZoomed
    bool hasContext = false;       // false before the first engine is built
    int32_t rotationDirection = 0;
    uint8_t* lightMap = nullptr;   // one cell per frame pixel, null when lighting is off
    int32_t frameWidth = 0;        // the light map's row length
    int32_t frameHeight = 0;       // the light map's row count
    uint8_t lightLevel = 128;      // the ambient level; 128 is neutral
    bool lightMapInUse = false;    // something painted into the map this frame
    const int8_t* lightColorTable = nullptr;  // red, green, blue factors per light value, or null
};

class CDisplay {
public:
    explicit CDisplay(GraphicsServices* services = nullptr);
    virtual ~CDisplay();

    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    // Describes the screen (the raw frame buffer: contiguous pixels, rows pitch bytes apart, the
    // pitch may be negative) and makes the frame buffer. Returns true.
    bool Init(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t bitsPerPixel,
              int32_t formatNumber, bool create);
    bool Init(const host::RawFrameBuffer& raw, int32_t formatNumber, bool create);

    // (Re)makes the frame buffer for the current settings: the screen turned (H x W), halved when
    // doubling, or the screen's size; with create false and neither mode, frames are drawn
    // straight into the screen. Returns true.
    bool CreateFrameBuffer(bool create);
    bool CreateFrameBuffer(bool create, const DisplayState& state);

    // The surface frames are drawn into: the frame buffer's, or the screen without one.
    Surface* GetFrameSurface();
    int32_t GetWidth();
    int32_t GetHeight();
    int32_t GetBitsPerPixel();
    bool IsZoomed() const;

    // Writes the frame buffer to the screen in the mode of the state. A plain copy leaves the
    // screen under a shown input panel alone.
    void Present();
    void Present(const DisplayState& state);
    // Applies the light map, refills it when it was painted, presents, and remakes the frame
    // buffer when the rotation has been switched on or off since it was made.
    void PresentWithTint();
    void PresentWithTint(const DisplayState& state);

    CImage* GetFrameImage() const { return frameImage_.get(); }
    const Surface& GetScreen() const { return screen_; }

    // The owner's settings and render state as the presentation needs them.
    DisplayState ReadState() const;

private:
    static bool RotationApplies(const DisplayState& state);
    // After a remade frame buffer: the render state's record of the frame's size.
    void NoteFrameSize();

    GraphicsServices* services_ = nullptr;
    Surface screen_{};
    std::unique_ptr<CImage> frameImage_;
    Surface* frameSurface_ = nullptr;
    bool frameTurned_ = false;  // the frame buffer was made for a turned presentation
};
