// An image drawn onto itself (content can ask for it: a render target, then a draw of the same
// image slot). The blits walk rows top-down and pixels left to right, each source pixel read just
// before the pixel it lands on is written, whatever vector paths the processor offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/blend.h"
#include "graphics/blit.h"
#include "graphics/blit_alpha.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/pixel_traits.h"
#include "tests/graphics/draw_surface.h"

namespace {

// Each case runs with the vector paths allowed and forced off.
class SelfDraw : public ::testing::TestWithParam<bool> {
protected:
    // Gives each test body one setting of the vector paths, "On" or "Off", so the same expected
    // pixels have to come out of both.
    void SetUp() override { raster::AllowWideVectors(GetParam()); }
    void TearDown() override
    {
        // The vector switch and the screen depth are set through free functions and outlive the
        // test object. The depth loops end at 24, so without this reset a later test would start
        // with depth 24 or with the vector paths still off.
        raster::AllowWideVectors(true);
        SetScreenColorDepth(16);
    }
};

INSTANTIATE_TEST_SUITE_P(Vectors, SelfDraw, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("On") : std::string("Off"); });

// Screen depth 16 gives 16-bit images, 24 gives 32-bit ones.
constexpr int kDepths[] = {16, 24};

// Reads one row back through GetPixel, so 16-bit and 32-bit images can be compared with the same
// list of values.
std::vector<uint32_t> Row(CImage& image, int y)
{
    std::vector<uint32_t> row;
    for (int x = 0; x < image.GetWidth(); ++x)
        row.push_back(static_cast<uint32_t>(image.GetPixel(x, y)));
    return row;
}

TEST_P(SelfDraw, AnImageDrawnDownOntoItselfRepeatsItsTopRows)
{
    for (int depth : kDepths) {
        SCOPED_TRACE(depth);
        SetScreenColorDepth(depth);
        CImage image;
        ASSERT_TRUE(image.Create(8, 6, false, depth == 24 ? 32 : 16, depth));
        // The value y * 10 + x names the pixel's first position. In column 0 that leaves 0, 10,
        // 20, 30, 40, 50, which shows at once which row a copied pixel came from.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                image.SetPixel(x, y, static_cast<uint32_t>(y * 10 + x));
        CGraphics g(&image);
        g.DrawImage(&image, 0, 2, 0);
        std::vector<uint32_t> column;
        for (int y = 0; y < 6; ++y)
            column.push_back(static_cast<uint32_t>(image.GetPixel(0, y)));
        // Row 2 receives row 0 and row 3 receives row 1. Row 4 then reads row 2, which already
        // holds 0, and row 5 reads row 3, which holds 10. A copy that saved its source first would
        // end in 20, 30 instead.
        EXPECT_EQ(column, (std::vector<uint32_t>{0, 10, 0, 10, 0, 10}));
    }
}

TEST_P(SelfDraw, AKeyedImageDrawnRightOntoItselfRepeatsItsFirstPixels)
{
    for (int depth : kDepths) {
        SCOPED_TRACE(depth);
        SetScreenColorDepth(depth);
        CImage image;
        ASSERT_TRUE(image.Create(40, 1, false, depth == 24 ? 32 : 16, depth));
        for (int x = 0; x < 40; ++x)
            image.SetPixel(x, 0, static_cast<uint32_t>(x + 1));
        image.RawSurface().hasColorKey = 1;
        image.RawSurface().colorKey = 1000;  // no pixel has it: every pixel is drawn
        CGraphics g(&image);
        g.DrawImage(&image, 3, 0, 0);
        std::vector<uint32_t> expected;
        for (int x = 0; x < 40; ++x)
            expected.push_back(static_cast<uint32_t>(x % 3 + 1));
        // The image moves right by three, so pixel 3 takes the 1 of pixel 0, and pixel 6 reads
        // that new 1 rather than its old neighbour's 4. The first three values therefore repeat
        // along the whole row, which fails if several source pixels are loaded before the earlier
        // ones are stored.
        EXPECT_EQ(Row(image, 0), expected);
    }
}

TEST_P(SelfDraw, TheTransformedRendererWritesEachSpanLeftToRight)
{
    for (int depth : kDepths) {
        SCOPED_TRACE(depth);
        SetScreenColorDepth(depth);
        CImage image;
        ASSERT_TRUE(image.Create(3, 1, false, depth == 24 ? 32 : 16, depth));
        for (int x = 0; x < 3; ++x)
            image.SetPixel(x, 0, static_cast<uint32_t>(x + 1));
        CGraphics g(&image);
        // Mirrored and scaled by two: the span's clamped end pixel comes after its middle.
        g.DrawImageTransformed(&image, 2, -1, 0, 0, 3, 1, 900, 200, 200, 0, 0, 2);
        // The row starts as 1, 2, 3 and must end as 2, 2, 3. The result depends on the order of
        // writes, because the span reads the same three pixels it changes.
        EXPECT_EQ(Row(image, 0), (std::vector<uint32_t>{2, 2, 3}));
    }
}

// Every blit kernel onto its own surface must equal single-pixel blits done in that order.
enum class Kind { Opaque, Keyed, Alpha, AlphaWeighted, Blended, BlendedKeyed };

// Runs one kernel with s as both source and target. Opaque and Keyed make the same call, as do
// Blended and BlendedKeyed; the difference lies in the hasColorKey flag that Paint has stored in
// the surface.
void Blit(Kind kind, const Surface& s, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w,
          int32_t h, int32_t flip, const uint8_t* alpha)
{
    // Pairs of source and target weights for red, green and blue, in units of 1/128. Each pair
    // adds up to 128, and the last one, 128 and 0, takes blue wholly from the source.
    static const int16_t weights[6] = {90, 38, 70, 58, 128, 0};
    switch (kind) {
    case Kind::Opaque:
    case Kind::Keyed:
        BlitKernel(s, dx, dy, s, sx, sy, w, h, flip);
        break;
    case Kind::Alpha:
        BlitAlphaKernel(s, dx, dy, s, sx, sy, w, h, flip, alpha, nullptr);
        break;
    case Kind::AlphaWeighted:
        BlitAlphaKernel(s, dx, dy, s, sx, sy, w, h, flip, alpha, weights);
        break;
    case Kind::Blended:
    case Kind::BlendedKeyed:
        BlitBlendKernel(s, dx, dy, s, sx, sy, w, h, flip, weights);
        break;
    }
}

// Colours depend on position alone, so two surfaces of the same size and format start out
// identical. With a key, pixels where x + 2y is a multiple of five get the key colour: x = 0, 5,
// 10 in row 0 and x = 3, 8, 13 in row 1.
void Paint(DrawSurface& d, bool keyed)
{
    const uint32_t mask = d.s.bitsPerPixel == 16 ? 0xFFFFu : 0xFFFFFFu;
    for (int32_t y = 0; y < d.s.height; ++y)
        for (int32_t x = 0; x < d.s.width; ++x)
            d.Set(x, y, (keyed && (x + 2 * y) % 5 == 0) ? 0x1234u : ((x * 2654435761u + y * 40503u) >> 7) & mask);
    d.s.hasColorKey = keyed ? 1 : 0;
    d.s.colorKey = 0x1234u;
}

TEST_P(SelfDraw, EveryKernelWalksInTheDocumentedOrder)
{
    constexpr int32_t kW = 40, kH = 6;
    // Alpha runs long enough for the vector paths' shortcuts (all clear, all opaque).
    std::vector<uint8_t> alpha(kW * kH);
    // The pattern repeats every 40 entries, one row of the surface: 8 clear, 16 at 128, then 16
    // mixed values from 0 to 128. Entry 24, for example, is 888 % 129 = 114.
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = static_cast<uint8_t>(i % 40 < 8 ? 0 : (i % 40 < 24 ? 128 : (i * 37) % 129));
    struct Area {
        int32_t dx, dy, sx, sy, w, h;
    };
    // The areas shift right, left, down, up and diagonally, lie exactly on themselves, or cover a
    // single row. All stay inside the 40 by 6 surface, so no case relies on clipping.
    const Area areas[] = {
        {3, 0, 0, 0, 37, 6}, {0, 0, 3, 0, 37, 6}, {0, 2, 0, 0, 40, 4}, {0, 0, 0, 2, 40, 4},
        {2, 1, 0, 0, 38, 5}, {0, 1, 5, 0, 35, 5}, {0, 0, 0, 0, 40, 6}, {1, 0, 0, 0, 39, 1},
    };
    const Kind kinds[] = {Kind::Opaque, Kind::Keyed, Kind::Alpha, Kind::AlphaWeighted, Kind::Blended, Kind::BlendedKeyed};
    for (int format : {16, 24}) {
        for (Kind kind : kinds) {
            const bool keyed = kind == Kind::Keyed || kind == Kind::BlendedKeyed || kind == Kind::Alpha;
            for (int32_t flip = 0; flip < 4; ++flip) {
                for (const Area& a : areas) {
                    SCOPED_TRACE("format " + std::to_string(format) + " kind " + std::to_string(static_cast<int>(kind)) +
                                 " flip " + std::to_string(flip) + " to " + std::to_string(a.dx) + "," +
                                 std::to_string(a.dy) + " from " + std::to_string(a.sx) + "," + std::to_string(a.sy));
                    DrawSurface got(kW, kH, format);
                    DrawSurface want(kW, kH, format);
                    Paint(got, keyed);
                    Paint(want, keyed);
                    Blit(kind, got.s, a.dx, a.dy, a.sx, a.sy, a.w, a.h, flip, alpha.data());
                    // Builds the reference one pixel at a time, row by row, so each step sees what
                    // the earlier ones wrote. Adding i and j to the source position also works
                    // when mirrored, because mirrored source positions count from the far edge of
                    // the surface, not of the area.
                    for (int32_t j = 0; j < a.h; ++j)
                        for (int32_t i = 0; i < a.w; ++i)
                            Blit(kind, want.s, a.dx + i, a.dy + j, a.sx + i, a.sy + j, 1, 1, flip, alpha.data());
                    // Compares the whole surface, so a stray write outside the target area fails
                    // too.
                    for (int32_t y = 0; y < kH; ++y)
                        for (int32_t x = 0; x < kW; ++x)
                            ASSERT_EQ(got.Get(x, y), want.Get(x, y)) << x << "," << y;
                }
            }
        }
    }
}

TEST(BlitAreasOverlap, OnlySharedMemoryCounts)
{
    DrawSurface a(10, 4, 16);
    DrawSurface b(10, 4, 16);
    // Equal coordinates on two surfaces with their own memory do not overlap.
    EXPECT_FALSE(BlitAreasOverlap(a.s, 0, 0, b.s, 0, 0, 10, 4, 0));
    // Columns 1-9 are written from columns 0-8, so columns 1-8 are shared.
    EXPECT_TRUE(BlitAreasOverlap(a.s, 1, 0, a.s, 0, 0, 9, 4, 0));
    EXPECT_FALSE(BlitAreasOverlap(a.s, 0, 2, a.s, 0, 0, 10, 2, 0));  // rows 2-3 from rows 0-1
    EXPECT_TRUE(BlitAreasOverlap(a.s, 0, 2, a.s, 0, 0, 10, 2, 2));   // mirrored: from rows 2-3
    // Columns 5-9 are written from columns 0-4: the areas touch but share no pixel.
    EXPECT_FALSE(BlitAreasOverlap(a.s, 5, 0, a.s, 0, 0, 5, 1, 0));
    EXPECT_TRUE(BlitAreasOverlap(a.s, 5, 0, a.s, 0, 0, 5, 1, 1));    // mirrored: from columns 5-9
}

}  // namespace
