/*
 * Draws one test card with the gradient, fill, blend, line and blit kernels, presents it through
 * CDisplay and compares the resulting screen with a stored picture for each mode and pixel format.
 * The picture goes from the frame surface to a 240 x 320 raw buffer that the test owns, and is
 * read back through GetScreen. CreateFrameBuffer has to come before the drawing, because the state
 * decides the frame's size, and the same state is then used for the present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/kernels_blended.h"
#include "graphics/kernels_primitive.h"
#include "host/frame_buffer.h"
#include "tests/support/golden_png.h"

namespace {

// Expects components of 0 to 255, which it does not mask, and drops the low bits for 5-6-5: (255,
// 128, 0) becomes 0xFC00 in format 16 and 0xFF8000 in any other.
uint32_t Pack(int32_t format, uint32_t r, uint32_t g, uint32_t b)
{
    if (format == 16)
        return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return (r << 16) | (g << 8) | b;
}

// A test card whose corners tell the orientation apart: red top-left, green top-right, blue
// bottom-left, white bottom-right; colour bars, a gradient, a blended band, diagonals and a
// mirrored keyed sprite.
void DrawTestCard(const Surface& frame)
{
    const int32_t f = frame.formatNumber;
    const int32_t w = frame.width, h = frame.height;
    PixelFormat format;
    format.Init(f);
    GradientFillKernel(format, frame, 0, 0, w, h, Pack(f, 0, 0, 96), Pack(f, 0, 0, 0));
    const uint32_t bars[] = {Pack(f, 255, 0, 0),   Pack(f, 0, 255, 0),   Pack(f, 0, 0, 255),
                             Pack(f, 255, 255, 0), Pack(f, 255, 0, 255), Pack(f, 0, 255, 255)};
    // Rounded down so that the six bars fit: a width of 240 gives 37 each, 222 of the 224 columns.
    const int32_t barW = (w - 16) / 6;
    for (int32_t i = 0; i < 6; ++i)
        FillRectKernel(frame, 8 + i * barW, h / 6, barW, h / 4, bars[i]);
    GradientFillKernel(format, frame, 8, h / 2, w - 16, h / 8, Pack(f, 255, 255, 255),
                       Pack(f, 16, 16, 16));
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    // The band lies across the bars, rows 64 to 89 against 53 to 132 at height 320, so it has to
    // follow them to have their colours to blend with.
    BlendFillKernel(frame, 4, h / 5, w - 8, h / 12, Pack(f, 255, 255, 255), half);
    // The corner squares come after the background gradient, which covers the whole frame and
    // would hide them.
    const int32_t m = w / 10;
    FillRectKernel(frame, 0, 0, m, m, Pack(f, 255, 0, 0));
    FillRectKernel(frame, w - m, 0, m, m, Pack(f, 0, 255, 0));
    FillRectKernel(frame, 0, h - m, m, m, Pack(f, 0, 0, 255));
    FillRectKernel(frame, w - m, h - m, m, m, Pack(f, 255, 255, 255));
    const LineClip clip{0, 0, w - 1, h - 1};
    LineKernel(clip, frame, m, m, w - m - 1, h - m - 1, Pack(f, 255, 128, 0));
    LineKernel(clip, frame, w - m - 1, m, m, h - m - 1, Pack(f, 128, 255, 128));
    RectKernel(frame, 0, 0, w, h, Pack(f, 200, 200, 200));

    // An arrow pointing right, keyed, drawn as is and mirrored.
    const int32_t bpp = frame.bitsPerPixel;
    const int32_t aw = 12, ah = 9;
    std::vector<uint8_t> pixels(static_cast<size_t>(aw) * ah * (bpp / 8));
    Surface arrow{};
    arrow.pixels = pixels.data();
    arrow.width = arrow.extentWidth = aw;
    arrow.height = arrow.extentHeight = ah;
    arrow.pitch = aw * (bpp / 8);
    arrow.bitsPerPixel = bpp;
    arrow.formatNumber = f;
    const uint32_t key = Pack(f, 255, 0, 255);
    FillRectKernel(arrow, 0, 0, aw, ah, key);
    FillRectKernel(arrow, 0, 3, 7, 3, Pack(f, 255, 255, 255));
    // The head: column 7 is 9 pixels tall, and each further column starts one lower and is two
    // shorter, down to a single pixel at (11, 4).
    for (int32_t i = 0; i < 5; ++i)
        VLineKernel(arrow, 7 + i, i, ah - 2 * i, Pack(f, 255, 255, 255));
    // Needs the finished picture, because the key is set only when a pixel has that colour.
    SetColorKey(arrow, key);
    const int32_t ay = h * 3 / 4;
    BlitKernel(frame, w / 2 + 4, ay, arrow, 0, 0, aw, ah, 0);
    BlitKernel(frame, w / 2 - 4 - aw, ay, arrow, 0, 0, aw, ah, 1);
}

struct ModeCase {
    const char* name;
    bool rotation;
    int32_t direction;
    bool zoomed;
};

TEST(DisplayGolden, TestCardInEveryMode)
{
    const ModeCase modes[] = {{"plain", false, 0, false},
                              {"doubled", false, 0, true},
                              {"turned_cw", true, 1, false},
                              {"turned_ccw", true, 2, false}};
    for (int32_t format : {16, 24})
        for (const ModeCase& mode : modes) {
            const std::string name = std::string("graphics/card_") + mode.name + "_" +
                                     std::to_string(format) + ".png";
            SCOPED_TRACE(name);
            // Format 24 is stored in 32-bit pixels, so its row stride is 960 bytes against 480 for
            // format 16.
            const int32_t bpp = format == 16 ? 16 : 32;
            std::vector<uint8_t> bytes(240 * 320 * (bpp / 8));
            host::RawFrameBuffer raw;
            raw.format = format == 16 ? host::RawFormat::Rgb565 : host::RawFormat::Xrgb8888;
            raw.bitsPerPixel = bpp;
            raw.pixels = bytes.data();
            raw.xStride = bpp / 8;
            raw.yStride = 240 * (bpp / 8);
            raw.width = 240;
            raw.height = 320;
            CDisplay display;
            display.Init(raw, format, false);
            DisplayState state;
            state.hasContext = true;
            state.rotationEnabled = mode.rotation;
            state.rotationDirection = mode.direction;
            state.zoomed = mode.zoomed;
            display.CreateFrameBuffer(true, state);
            DrawTestCard(*display.GetFrameSurface());
            display.PresentWithTint(state);
            // An empty string from the comparison means a match.
            EXPECT_EQ(golden::CompareWithGolden(display.GetScreen(), name), "");
        }
}

}  // namespace
