/*
 * Checks how CDisplay sizes its frame buffer, how the present kernels double, turn and clip a
 * frame on its way to the screen, and how the light map tints pixels. Where ExpectPresented is
 * used, the screen starts filled with kUntouched, the frame gets distinct pixel values, and after
 * the present every screen pixel is compared with the one ShownPixel works out from the mode. A
 * pixel that the frame should not reach must still hold kUntouched, so missing and stray writes
 * both show. The state matters at each present, because a changed rotation replaces the frame
 * buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/display.h"
#include "graphics/image.h"
#include "graphics/kernels_present.h"
#include "host/frame_buffer.h"
#include "core/shell_ordinals.h"
#include "tests/graphics/draw_surface.h"
#include "tests/graphics/raster_fixture.h"

using rastertest::OwnedSurface;

namespace {

// Distinct writes y * 256 + x + 1, which reaches 0x5A5A only at row 90, so no frame it fills here
// (at most 34 rows) can be mistaken for it. It also fits in both depths.
constexpr uint32_t kUntouched = 0x5A5A;

// A raw frame buffer over exactly its own rows, so that a write past it is caught.
struct Screen {
    std::vector<uint8_t> bytes;
    host::RawFrameBuffer raw;
    // Owns the pixels that raw.pixels points into, so a Screen has to outlive the use of a display
    // set up on raw.
    OwnedSurface view;

    Screen(int32_t w, int32_t h, int32_t bpp, int32_t format) : view(w, h, bpp, format)
    {
        raw.bitsPerPixel = bpp;
        raw.format = bpp == 32 ? host::RawFormat::Xrgb8888 : host::RawFormat::Rgb565;
        raw.width = w;
        raw.height = h;
        raw.xStride = bpp / 8;
        raw.yStride = w * (bpp / 8);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                view.Set(x, y, kUntouched);
        raw.pixels = view.bytes.data();
    }
};

enum class Mode { Plain, Doubled, Clockwise, CounterClockwise, ClockwiseDoubled, CounterDoubled };

DisplayState StateFor(Mode mode)
{
    DisplayState s;
    s.hasContext = true;
    s.rotationEnabled = mode != Mode::Plain && mode != Mode::Doubled;
    // Direction 1 is clockwise and 2 counter-clockwise. The modes that do not turn get 2 as well,
    // which has no effect in ShownPixel because rotationEnabled is tested first.
    s.rotationDirection = (mode == Mode::Clockwise || mode == Mode::ClockwiseDoubled) ? 1 : 2;
    s.zoomed = mode == Mode::Doubled || mode == Mode::ClockwiseDoubled || mode == Mode::CounterDoubled;
    return s;
}

// The frame pixel that screen pixel (x, y) shows in a mode, when it shows one.
bool ShownPixel(Mode mode, int32_t fw, int32_t fh, int32_t x, int32_t y, int32_t& fx, int32_t& fy)
{
    const DisplayState s = StateFor(mode);
    // Halving maps each 2 x 2 block of the screen to one frame pixel: x = 10 and x = 11 both give
    // 5.
    const int32_t px = s.zoomed ? x / 2 : x, py = s.zoomed ? y / 2 : y;
    if (!s.rotationEnabled) {
        fx = px;
        fy = py;
        return fx < fw && fy < fh;
    }
    const int32_t i = py, j = px;  // turned picture: fw rows of fh pixels
    // fx and fy stay unset on this return, so a caller may read them only after a true result.
    if (i >= fw || j >= fh)
        return false;
    // For a 34 x 24 frame, screen (0, 0) shows frame (0, 23), the bottom-left corner, when turned
    // clockwise, and (33, 0), the top-right corner, when turned the other way.
    fx = s.rotationDirection == 1 ? i : fw - 1 - i;
    fy = s.rotationDirection == 1 ? fh - 1 - j : j;
    return true;
}

// Every frame pixel a different value.
void Distinct(Surface& frame)
{
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x) {
            uint8_t* row = frame.pixels + static_cast<ptrdiff_t>(y) * frame.pitch;
            // Values stay distinct for widths up to 256 and, at 16 bits, while the largest is
            // below 65536. The added 1 keeps pixel (0, 0) from being zero.
            const uint32_t v = static_cast<uint32_t>(y * 256 + x + 1);
            if (frame.bitsPerPixel == 16) {
                const uint16_t w = static_cast<uint16_t>(v);
                std::memcpy(row + 2 * x, &w, 2);
            } else {
                std::memcpy(row + 4 * x, &v, 4);
            }
        }
}

uint32_t FramePixel(const Surface& frame, int32_t x, int32_t y)
{
    return SurfacePixel(frame, x, y);
}

void ExpectPresented(Mode mode, const Screen& screen, const Surface& frame)
{
    for (int32_t y = 0; y < screen.raw.height; ++y)
        for (int32_t x = 0; x < screen.raw.width; ++x) {
            int32_t fx, fy;
            const uint32_t want = ShownPixel(mode, frame.extentWidth, frame.extentHeight, x, y, fx, fy)
                                      ? FramePixel(frame, fx, fy)
                                      : kUntouched;
            // A failure here ends only this helper; the test that called it goes on to its next
            // case.
            ASSERT_EQ(screen.view.Get(x, y), want) << "screen " << x << "," << y;
        }
}

const Mode kModes[] = {Mode::Plain,     Mode::Doubled,          Mode::Clockwise,
                       Mode::CounterClockwise, Mode::ClockwiseDoubled, Mode::CounterDoubled};

TEST(Display, FrameBufferFollowsTheSettings)
{
    struct Case {
        bool rotation, context;
        int32_t direction;
        bool zoomed, create;
        int32_t w, h;  // 0 x 0: frames go straight to the screen
    };
    // On the 24 x 34 screen, rotation swaps the sides and zoom halves them. Direction 0 leaves the
    // frame unturned when there is a context, but the case without one is turned even so. In the
    // last case the zoom brings a frame buffer although create is false.
    const Case cases[] = {
        {false, true, 1, false, true, 24, 34},  {false, true, 1, true, true, 12, 17},
        {true, true, 1, false, true, 34, 24},   {true, true, 2, true, true, 17, 12},
        {true, true, 0, false, true, 24, 34},   {true, false, 0, false, true, 34, 24},
        {false, true, 0, false, false, 0, 0},   {false, true, 0, true, false, 12, 17},
    };
    for (const Case& c : cases) {
        Screen screen(24, 34, 16, 16);
        CDisplay display;
        display.Init(screen.raw, 16, true);
        DisplayState s;
        s.rotationEnabled = c.rotation;
        s.hasContext = c.context;
        s.rotationDirection = c.direction;
        s.zoomed = c.zoomed;
        display.CreateFrameBuffer(c.create, s);
        SCOPED_TRACE(testing::Message() << c.rotation << c.context << c.direction << c.zoomed << c.create);
        if (c.w == 0) {
            EXPECT_EQ(display.GetFrameImage(), nullptr);
            // With no frame buffer the frame surface is the screen itself, so drawing lands there
            // directly.
            EXPECT_EQ(display.GetFrameSurface()->pixels, screen.raw.pixels);
            continue;
        }
        const Surface* f = display.GetFrameSurface();
        EXPECT_EQ(display.GetWidth(), c.w);
        EXPECT_EQ(display.GetHeight(), c.h);
        EXPECT_EQ(f->extentWidth, c.w);
        // Rows are rounded up to 4 bytes: 17 pixels take 34 bytes and get a pitch of 36.
        EXPECT_EQ(f->pitch, (c.w * 2 + 3) / 4 * 4);
        EXPECT_EQ(f->bitsPerPixel, 16);
        EXPECT_EQ(f->formatNumber, 16);
        EXPECT_EQ(f->hasColorKey, 0);
        EXPECT_EQ(f->colorKey, 0u);
    }
}

TEST(Display, ScreenImageOfTheScreenFormats)
{
    Screen screen(240, 320, 16, 16);
    CDisplay display;
    display.Init(screen.raw, 16, true);
    const Surface* f = display.GetFrameSurface();
    EXPECT_EQ(f->pitch, 480);
    EXPECT_EQ(f->bitsPerPixel, 16);
    for (int32_t format : {18, 24}) {
        Screen wide(10, 4, 32, format);
        CDisplay d32;
        d32.Init(wide.raw, format, true);
        EXPECT_EQ(d32.GetBitsPerPixel(), 32);
        EXPECT_EQ(d32.GetFrameSurface()->pitch, 40);
        EXPECT_EQ(d32.GetFrameSurface()->formatNumber, format);
    }
}

// Every mode, both depths, frames whose pixels are all different.
TEST(Display, PresentsEveryMode)
{
    for (int32_t bpp : {16, 32})
        for (Mode mode : kModes) {
            SCOPED_TRACE(testing::Message() << "bpp " << bpp << " mode " << static_cast<int>(mode));
            Screen screen(24, 34, bpp, bpp == 16 ? 16 : 24);
            CDisplay display;
            display.Init(screen.raw, screen.view.s.formatNumber, false);
            const DisplayState state = StateFor(mode);
            display.CreateFrameBuffer(true, state);
            Surface* frame = display.GetFrameSurface();
            Distinct(*frame);
            display.PresentWithTint(state);
            ExpectPresented(mode, screen, *frame);
            // The whole screen is covered in every mode.
            for (int32_t y = 0; y < 34; ++y)
                for (int32_t x = 0; x < 24; ++x)
                    ASSERT_NE(screen.view.Get(x, y), kUntouched);
        }
}

// Frames of the wrong size for the screen (a mode switched under a frame, odd screen sizes):
// what fits is presented, nothing is written past the screen.
TEST(PresentKernels, ClippedToBothSurfaces)
{
    struct Size {
        int32_t sw, sh, fw, fh;
    };
    // The sizes overrun or fall short on different sides. In the second, 12 x 18 doubles to 24 x
    // 36 on a 23 x 35 screen, so the last pair of columns and of rows is cut in half. In the last,
    // turned and doubled, 17 x 12 becomes 24 columns by 34 rows on 25 x 33: the last row is lost
    // and column 24 stays untouched.
    const Size sizes[] = {{24, 34, 40, 30}, {23, 35, 12, 18}, {9, 7, 30, 30}, {24, 34, 3, 2},
                          {25, 33, 17, 12}};
    for (int32_t bpp : {16, 32})
        for (const Size& z : sizes)
            for (Mode mode : kModes) {
                SCOPED_TRACE(testing::Message() << bpp << " screen " << z.sw << "x" << z.sh
                                                << " frame " << z.fw << "x" << z.fh << " mode "
                                                << static_cast<int>(mode));
                Screen screen(z.sw, z.sh, bpp, bpp == 16 ? 16 : 24);
                // The final 4 pads the rows, so a kernel that worked out the pitch from the width
                // would read the wrong pixels.
                OwnedSurface frame(z.fw, z.fh, bpp, bpp == 16 ? 16 : 24, 4);
                Distinct(frame.s);
                const DisplayState s = StateFor(mode);
                Surface target = screen.view.s;
                if (s.rotationEnabled)
                    RotateFrameKernel(target, frame.s, s.zoomed, s.rotationDirection);
                else if (s.zoomed)
                    DoubleFrameKernel(target, frame.s);
                else
                    continue;
                ExpectPresented(mode, screen, frame.s);
            }
}

TEST(PresentKernels, OnlySameDepthSixteenOrThirtyTwo)
{
    Screen screen(8, 8, 16, 16);
    OwnedSurface frame32(4, 4, 32, 24);
    OwnedSurface frame8(4, 4, 8, 8);
    frame32.Scramble(1, 0xFFFFFF);
    // Frames of 32 and 8 bits on a 16-bit screen must be refused, not converted.
    DoubleFrameKernel(screen.view.s, frame32.s);
    RotateFrameKernel(screen.view.s, frame32.s, true, 1);
    DoubleFrameKernel(screen.view.s, frame8.s);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(screen.view.Get(x, y), kUntouched);
}

TEST(PresentKernels, NegativeScreenPitch)
{
    Screen store(8, 6, 16, 16);
    Surface bottomUp = store.view.s;
    // Row 5 is the last of the 6, so with the negative pitch row y of bottomUp is row 5 - y of
    // store.
    bottomUp.pixels = store.view.bytes.data() + 5 * store.view.s.pitch;
    bottomUp.pitch = -store.view.s.pitch;
    OwnedSurface frame(4, 3, 16, 16);
    Distinct(frame.s);
    DoubleFrameKernel(bottomUp, frame.s);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(store.view.Get(x, 5 - y), FramePixel(frame.s, x / 2, y / 2));
}

// A script switches the rotation on after the frame buffer was made unturned: that frame is
// presented clipped, and the next one is drawn into a turned frame buffer.
TEST(Display, RotationSwitchedAtRunTimeRemakesTheFrameBuffer)
{
    Screen screen(24, 34, 16, 16);
    CDisplay display;
    display.Init(screen.raw, 16, false);
    DisplayState state;
    state.hasContext = true;
    state.rotationEnabled = true;
    state.rotationDirection = 0;
    display.CreateFrameBuffer(true, state);
    EXPECT_EQ(display.GetWidth(), 24);
    Distinct(*display.GetFrameSurface());
    state.rotationDirection = 1;
    // The 24 x 34 frame made under direction 0 is still the one presented here; the buffer is
    // replaced during the same call, as the new size shows.
    display.PresentWithTint(state);
    EXPECT_EQ(display.GetWidth(), 34);
    EXPECT_EQ(display.GetHeight(), 24);
    // Fetched after the present, since a surface taken before it would belong to the replaced
    // frame buffer.
    Surface* frame = display.GetFrameSurface();
    Distinct(*frame);
    display.PresentWithTint(state);
    ExpectPresented(Mode::Clockwise, screen, *frame);

    state.rotationDirection = 0;
    display.PresentWithTint(state);
    EXPECT_EQ(display.GetWidth(), 24);
    EXPECT_EQ(display.GetHeight(), 34);
}

TEST(Display, InputPanelLimitsThePlainCopy)
{
    Screen screen(240, 320, 16, 16);
    CDisplay display;
    display.Init(screen.raw, 16, true);
    Surface* frame = display.GetFrameSurface();
    for (int32_t y = 0; y < 320; ++y)
        for (int32_t x = 0; x < 240; ++x)
            reinterpret_cast<uint16_t*>(frame->pixels + y * frame->pitch)[x] = 0x1234;
    InputPanelInfo info;
    info.flags = kInputPanelShown;
    ASSERT_TRUE(ShellInputPanelInfo(kInputPanelSetInfo, 0, info, 0));
    display.PresentWithTint(DisplayState{});
    info.flags = 0;
    // The panel state is not kept in the display, so it is put back right after the present; left
    // on, it would limit later presents too.
    ShellInputPanelInfo(kInputPanelSetInfo, 0, info, 0);
    EXPECT_EQ(screen.view.Get(239, 239), 0x1234u);
    EXPECT_EQ(screen.view.Get(0, 240), kUntouched);
    EXPECT_EQ(screen.view.Get(239, 319), kUntouched);
    display.PresentWithTint(DisplayState{});
    EXPECT_EQ(screen.view.Get(239, 319), 0x1234u);
}

TEST(Tint, PixelFunctions)
{
    // Each component becomes component * factor >> 7, so 128 is neutral and 64 halves: red 31
    // gives 15, green 63 gives 31 and blue 31 gives 15, together 0x7BEF.
    EXPECT_EQ(TintRgb565(0xFFFF, 64, 64, 64), 0x7BEFu);
    EXPECT_EQ(TintRgb565(0xFFFF, 0, 0, 0), 0u);
    EXPECT_EQ(TintRgb565(0xF800, 200, 128, 128), 16u << 11);  // 31 * 200 >> 7 = 48, 5 bits: 16
    for (uint32_t p : {0x0FFFu, 0x0A5Cu})
        EXPECT_EQ(TintRgb444(p, 128, 128, 128), p);
    for (uint32_t p : {0x7FFFu, 0x2B5Cu})
        EXPECT_EQ(TintRgb555(p, 128, 128, 128), p);
    for (uint32_t p : {0x3FFFFu, 0x2B5C7u})
        EXPECT_EQ(TintRgb666(p, 128, 128, 128), p);
    for (uint32_t p : {0xFFFFFFu, 0x12AB5Cu})
        EXPECT_EQ(TintRgb888(p, 128, 128, 128), p);
    EXPECT_EQ(TintRgb888(0xFFFFFF, 64, 32, 0), 0x7F3F00u);
    EXPECT_EQ(TintRgb888(0xFF0000, 255, 0, 0), 0xFC0000u);  // 255 * 255 >> 7 = 508, 8 bits: 0xFC
    EXPECT_EQ(TintRgb666(0x3F000, 64, 0, 0), 0x1F000u);
    EXPECT_EQ(TintRgb555(0x7C00, 64, 0, 0), 0x3C00u);
    EXPECT_EQ(TintRgb444(0x0F00, 64, 0, 0), 0x0700u);
}

TEST(Tint, PresentWithTintLighting)
{
    struct Case {
        const char* what;
        bool map;
        uint8_t level;
        bool inUse;
        bool table;
        uint8_t cell;
        uint32_t want;
        bool refilled;
    };
    // A level other than 128 or a map in use switches the tint on, but the factor comes from the
    // cell: at level 100, cells of 64 give 0x7BEF. With a table, cell 2 picks entries 6 to 8, so
    // red is 31 * 64 >> 7 = 15, green 63 * 127 >> 7 = 62 and blue 0.
    const Case cases[] = {
        {"no light map: untouched", false, 40, true, false, 0, 0xFFFF, false},
        {"neutral and unpainted: untouched", true, 128, false, false, 0, 0xFFFF, false},
        {"level not neutral tints", true, 100, false, false, 64, 0x7BEF, false},
        {"cell 0 is black", true, 128, true, false, 0, 0x0000, true},
        {"colour table factors", true, 128, true, true, 2, (15u << 11) | (62u << 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen(4, 3, 16, 16);
        CDisplay display;
        display.Init(screen.raw, 16, true);
        Surface* frame = display.GetFrameSurface();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
                reinterpret_cast<uint16_t*>(frame->pixels + y * frame->pitch)[x] = 0xFFFF;
        std::vector<uint8_t> map(12, c.cell);
        const int8_t table[9] = {0, 0, 0, 0, 0, 0, 64, 127, 0};
        DisplayState s;
        s.hasContext = true;
        s.lightMap = c.map ? map.data() : nullptr;
        s.frameWidth = 4;
        s.frameHeight = 3;
        s.lightLevel = c.level;
        s.lightMapInUse = c.inUse;
        s.lightColorTable = c.table ? table : nullptr;
        display.PresentWithTint(s);
        EXPECT_EQ(screen.view.Get(3, 2), c.want);
        EXPECT_EQ(screen.view.Get(0, 0), c.want);
        // When a map is given and in use, its cells hold the light level after the present; a map
        // not in use keeps its cells, even if it tinted the frame.
        EXPECT_EQ(map[11], c.refilled ? c.level : c.cell);
    }
}

TEST(Tint, MapSmallerThanFrameTintsOnlyWhatItCovers)
{
    OwnedSurface frame(6, 4, 32, 24);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            frame.Set(x, y, 0xFFFFFF);
    std::vector<uint8_t> map(4 * 3, 0);
    // Zero cells turn what they cover black, so the three checks sit at the map's last cell and
    // just past its right and bottom edges.
    TintFrameKernel(frame.s, map.data(), 4, 3, nullptr);
    EXPECT_EQ(frame.Get(3, 2), 0u);
    EXPECT_EQ(frame.Get(4, 0), 0xFFFFFFu);
    EXPECT_EQ(frame.Get(0, 3), 0xFFFFFFu);
}

}  // namespace

namespace {

// The tint follows the surface's depth and format number: 444 for 12, 565 for 16 and 555 for
// any other 16-bit number; 666 for 18 and 888 for any other 32-bit number.
TEST(Tint, FunctionChosenByDepthAndFormat)
{
    struct Case {
        int32_t bpp, format;
        uint32_t pixel, want;
    };
    // White in each layout, halved. The result for 16-bit format 99 shows which function ran:
    // 5-5-5 ignores the top bit of 0xFFFF and gives 0x3DEF, where 5-6-5 would give 0x7BEF.
    const Case cases[] = {
        {16, 12, 0x0FFF, TintRgb444(0x0FFF, 64, 64, 64)},
        {16, 15, 0x7FFF, TintRgb555(0x7FFF, 64, 64, 64)},
        {16, 16, 0xFFFF, TintRgb565(0xFFFF, 64, 64, 64)},
        {16, 99, 0xFFFF, TintRgb555(0xFFFF, 64, 64, 64)},
        {32, 18, 0x3FFFF, TintRgb666(0x3FFFF, 64, 64, 64)},
        {32, 24, 0xFFFFFF, TintRgb888(0xFFFFFF, 64, 64, 64)},
        {32, 99, 0xFFFFFF, TintRgb888(0xFFFFFF, 64, 64, 64)},
    };
    for (const Case& c : cases) {
        OwnedSurface s(3, 2, c.bpp, c.format);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                s.Set(x, y, c.pixel);
        const std::vector<uint8_t> map(6, 64);
        TintFrameKernel(s.s, map.data(), 3, 2, nullptr);
        EXPECT_EQ(s.Get(2, 1), c.want) << c.bpp << "/" << c.format;
    }
    // Literal results are needed as well, because the table above takes its expected values from
    // the tint functions themselves.
    EXPECT_EQ(TintRgb444(0x0FFF, 64, 64, 64), 0x0777u);
    EXPECT_EQ(TintRgb555(0xFFFF, 64, 64, 64), 0x3DEFu);
}

TEST(Display, NoFrameBufferForAnUnusableFormat)
{
    Screen screen(8, 6, 16, 16);
    CDisplay display;
    display.Init(screen.raw, 8, true);  // an 8-bit "screen" format has no pixel layout
    EXPECT_EQ(display.GetFrameImage(), nullptr);
    // With no frame image there is nothing to copy, so the present must leave the screen alone.
    display.PresentWithTint(DisplayState{});
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(screen.view.Get(x, y), kUntouched);
}

}  // namespace
