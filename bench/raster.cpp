// Raster kernels at the screen size of a high-resolution phone (480 x 640, RGB565), each against
// a bare memcpy or memset of the same bytes, made through one call the compiler cannot see into
// (as the kernels are): whole frames, sprite-sized sub-rectangles at odd x, and a soft-edged
// sprite sheet decoded from a real PNG.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <cstring>
#include <vector>

#include "bench/png_maker.h"
#include "bench/ratio.h"
#include "graphics/blit.h"
#include "graphics/blit_alpha.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/png_reader.h"
#include "graphics/kernels_blended.h"
#include "host/frame_buffer.h"

namespace {

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 640;

// Noise pictures; a destination is made with another seed than its source, so that a row can
// tell afterwards which of its pixels the kernel wrote.
constexpr uint32_t kSourceSeed = 12345, kTargetSeed = 54321;

struct Picture {
    std::vector<uint8_t> bytes;
    Surface s{};

    Picture(int32_t w, int32_t h, int32_t bpp, int32_t format, uint32_t seed = kSourceSeed)
    {
        s.width = s.extentWidth = w;
        s.height = s.extentHeight = h;
        s.bitsPerPixel = bpp;
        s.formatNumber = format;
        s.pitch = w * bpp / 8;
        bytes.resize(static_cast<size_t>(s.pitch) * h);
        uint32_t x = seed;
        for (auto& b : bytes) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        s.pixels = bytes.data();
    }

    size_t Size() const { return bytes.size(); }
    uint16_t Pixel(int32_t x, int32_t y) const
    {
        uint16_t p;
        std::memcpy(&p, bytes.data() + static_cast<size_t>(y) * s.pitch + static_cast<size_t>(x) * 2, 2);
        return p;
    }
};

// Whether the w x h pixels of `to` at (x, y) are those of `from` at (fromX, fromY).
bool SameRows(const Surface& to, int32_t x, int32_t y, const Surface& from, int32_t fromX, int32_t fromY, int32_t w,
              int32_t h)
{
    for (int32_t row = 0; row < h; ++row)
        if (std::memcmp(to.pixels + static_cast<ptrdiff_t>(y + row) * to.pitch + x * 2,
                        from.pixels + static_cast<ptrdiff_t>(fromY + row) * from.pitch + fromX * 2,
                        static_cast<size_t>(w) * 2) != 0)
            return false;
    return true;
}

// An alpha blit: the source's opaque pixels (alpha 128) cover the destination, its transparent
// ones (alpha 0) and those of the key colour leave the destination's first pixels; the rest are
// blends.
bool Blitted(const Picture& dst, const Picture& first, int32_t x, int32_t y, const Picture& src, const uint8_t* alpha,
             uint32_t key)
{
    for (int32_t row = 0; row < src.s.height; ++row)
        for (int32_t col = 0; col < src.s.width; ++col) {
            const uint8_t a = alpha[static_cast<size_t>(row) * src.s.width + col];
            const uint16_t shown = dst.Pixel(x + col, y + row);
            const uint16_t drawn = src.Pixel(col, row);
            if (drawn == key || a == 0) {
                if (shown != first.Pixel(x + col, y + row))
                    return false;
            } else if (a == 128 && shown != drawn) {
                return false;
            }
        }
    return true;
}

__attribute__((noinline)) void CopyBytes(void* to, const void* from, size_t n)
{
    std::memcpy(to, from, n);
}

__attribute__((noinline)) void FillBytes(void* to, int value, size_t n)
{
    std::memset(to, value, n);
}

// Rows of width pixels between surfaces, as memcpy does them.
__attribute__((noinline)) void CopyRows(const Surface& to, int32_t dx, int32_t dy, const Surface& from,
                                        int32_t width, int32_t height)
{
    const int32_t bytes = from.bitsPerPixel / 8;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(to.pixels + static_cast<ptrdiff_t>(dy + y) * to.pitch + dx * bytes,
                    from.pixels + static_cast<ptrdiff_t>(y) * from.pitch,
                    static_cast<size_t>(width) * bytes);
}

void CopyReference(benchmark::State& state)
{
    Picture a(kWidth, kHeight, 16, 16), b(kWidth, kHeight, 16, 16, kTargetSeed);
    for (auto _ : state) {
        CopyBytes(b.bytes.data(), a.bytes.data(), a.Size());
        benchmark::ClobberMemory();
    }
    bench::Check(state, a.bytes == b.bytes, "the frame was not copied");
}

void FillReference(benchmark::State& state)
{
    Picture a(kWidth, kHeight, 16, 16);
    int v = 0;
    for (auto _ : state) {
        FillBytes(a.bytes.data(), ++v, a.Size());
        benchmark::ClobberMemory();
    }
    bench::Check(state, std::all_of(a.bytes.begin(), a.bytes.end(), [&](uint8_t b) { return b == static_cast<uint8_t>(v); }),
                 "the frame was not filled");
}

void OpaqueBlit(benchmark::State& state)
{
    Picture src(kWidth, kHeight, 16, 16), dst(kWidth, kHeight, 16, 16, kTargetSeed);
    for (auto _ : state) {
        BlitKernel(dst.s, 0, 0, src.s, 0, 0, kWidth, kHeight, 0);
        benchmark::ClobberMemory();
    }
    bench::Check(state, dst.bytes == src.bytes, "the frame was not drawn");
}

// A sprite-sized rectangle drawn at odd x, 23 places over the frame each time.
void SubRectangles(benchmark::State& state, bool ours)
{
    const auto side = static_cast<int32_t>(state.range(0));
    const int32_t w = side, h = side == 200 ? 150 : side;
    Picture src(w, h, 16, 16), dst(kWidth, kHeight, 16, 16, kTargetSeed);
    const auto place = [&](int32_t i) { return std::pair{(i * 37 % (kWidth - w)) | 1, i * 53 % (kHeight - h)}; };
    for (auto _ : state) {
        for (int32_t i = 0; i < 23; ++i) {
            const auto [x, y] = place(i);
            if (ours)
                BlitKernel(dst.s, x, y, src.s, 0, 0, w, h, 0);
            else
                CopyRows(dst.s, x, y, src.s, w, h);
        }
        benchmark::ClobberMemory();
    }
    // The last one drawn lies over the others.
    const auto [x, y] = place(22);
    bench::Check(state, SameRows(dst.s, x, y, src.s, 0, 0, w, h), "the rectangles were not drawn");
}

void SubRectBlit(benchmark::State& state) { SubRectangles(state, true); }
void SubRectReference(benchmark::State& state) { SubRectangles(state, false); }

void KeyedBlit(benchmark::State& state)
{
    Picture src(kWidth, kHeight, 16, 16), dst(kWidth, kHeight, 16, 16, kTargetSeed);
    const Picture first = dst;
    // About one pixel in four transparent.
    for (size_t i = 0; i < src.Size(); i += 8)
        std::memcpy(&src.bytes[i], "\x1f\xf8", 2);
    src.s.hasColorKey = 1;
    src.s.colorKey = 0xF81F;
    for (auto _ : state) {
        BlitKernel(dst.s, 0, 0, src.s, 0, 0, kWidth, kHeight, 0);
        benchmark::ClobberMemory();
    }
    bool keyed = true;
    for (int32_t y = 0; y < kHeight && keyed; ++y)
        for (int32_t x = 0; x < kWidth && keyed; ++x)
            keyed = dst.Pixel(x, y) == (src.Pixel(x, y) == src.s.colorKey ? first.Pixel(x, y) : src.Pixel(x, y));
    bench::Check(state, keyed, "the frame was not drawn around its key");
}

// An alpha plane as sprites have it: a sheet of soft-edged discs (opaque inside, a two-pixel
// ramp at the rim, transparent around them), each with a translucent shadow band below it.
std::vector<uint8_t> SpriteAlpha()
{
    std::vector<uint8_t> alpha(static_cast<size_t>(kWidth) * kHeight, 0);
    constexpr int32_t cell = 96, radius = 36;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const int32_t cx = x % cell - cell / 2, cy = y % cell - cell / 2 + 6;
            const double rim = radius - std::sqrt(static_cast<double>(cx * cx + cy * cy));
            int32_t a = rim >= 2 ? 128 : (rim <= 0 ? 0 : static_cast<int32_t>(rim * 64));
            if (a == 0 && cy > 30 && cy < 42 && cx > -radius && cx < radius)
                a = 48;  // shadow
            alpha[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(a);
        }
    return alpha;
}

// Alphas spread evenly over 0..128 pixel by pixel: the worst case, where no run of 0 or 128 can
// be skipped or copied.
std::vector<uint8_t> PartialAlpha()
{
    std::vector<uint8_t> alpha(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = static_cast<uint8_t>((i * 7) % 129);
    return alpha;
}

void AlphaBlit(benchmark::State& state, const std::vector<uint8_t>& alpha)
{
    Picture src(kWidth, kHeight, 16, 16), dst(kWidth, kHeight, 16, 16, kTargetSeed);
    const Picture first = dst;
    src.s.colorKey = 0xF81F;
    for (auto _ : state) {
        BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, kWidth, kHeight, 0, alpha.data(), nullptr);
        benchmark::ClobberMemory();
    }
    bench::Check(state, Blitted(dst, first, 0, 0, src, alpha.data(), src.s.colorKey), "the frame was not blended");
}

void SpriteAlphaBlit(benchmark::State& state) { AlphaBlit(state, SpriteAlpha()); }
void PartialAlphaBlit(benchmark::State& state) { AlphaBlit(state, PartialAlpha()); }

// A 256 x 256 sheet of 64 x 64 sprites painted with soft, anti-aliased rims, written as an RGBA
// PNG and read back by the engine's decoder, as a package's sprite sheet is.
CImage& SoftSheet()
{
    static CImage image;
    static const bool made = [] {
        SetScreenColorDepth(16);
        constexpr int32_t side = 256, cell = 64;
        benchpng::Picture p(side, side, benchpng::kRgba);
        p.samples.resize(static_cast<size_t>(side) * side * 4);
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const int32_t k = (y / cell) * 4 + x / cell;
                const double cx = x % cell - cell / 2 + 0.5, cy = y % cell - cell / 2 + 0.5;
                const double r = 14 + k % 5 * 4;  // discs of several sizes
                const double edge = r - std::sqrt(cx * cx + cy * cy);
                const double a = edge >= 1.5 ? 1 : edge <= -1.5 ? 0 : (edge + 1.5) / 3;
                uint8_t* px = &p.samples[(static_cast<size_t>(y) * side + x) * 4];
                px[0] = static_cast<uint8_t>(40 + k * 13 + x % 7);
                px[1] = static_cast<uint8_t>(200 - k * 9 + y % 5);
                px[2] = static_cast<uint8_t>(k * 29);
                px[3] = static_cast<uint8_t>(a * 255 + 0.5);
            }
        PngDecoder decoder;
        return decoder.Decode(image, benchpng::Encode(p), false);
    }();
    (void)made;
    return image;
}

void SheetAlphaBlit(benchmark::State& state)
{
    CImage& sheet = SoftSheet();
    const Surface& src = sheet.RawSurface();
    Picture dst(kWidth, kHeight, 16, 16, kTargetSeed);
    const Picture first = dst;
    if (sheet.GetAlpha() == nullptr) {
        state.SkipWithError("the sheet has no alpha plane");
        return;
    }
    for (auto _ : state) {
        BlitAlphaKernel(dst.s, 101, 77, src, 0, 0, src.width, src.height, 0, sheet.GetAlpha(), nullptr);
        benchmark::ClobberMemory();
    }
    Picture sprites(src.width, src.height, 16, 16);
    for (int32_t y = 0; y < src.height; ++y)
        std::memcpy(sprites.bytes.data() + static_cast<size_t>(y) * sprites.s.pitch,
                    src.pixels + static_cast<ptrdiff_t>(y) * src.pitch, static_cast<size_t>(src.width) * 2);
    bench::Check(state, Blitted(dst, first, 101, 77, sprites, sheet.GetAlpha(), src.colorKey), "the sheet was not blended");
}

void SheetReference(benchmark::State& state)
{
    const Surface& src = SoftSheet().RawSurface();
    Picture dst(kWidth, kHeight, 16, 16, kTargetSeed);
    for (auto _ : state) {
        CopyRows(dst.s, 101, 77, src, src.width, src.height);
        benchmark::ClobberMemory();
    }
    bench::Check(state, SameRows(dst.s, 101, 77, src, 0, 0, src.width, src.height), "the sheet was not copied");
}

void BlendFill(benchmark::State& state)
{
    Picture dst(kWidth, kHeight, 16, 16);
    const Picture first = dst;
    const int16_t weights[6] = {64, 64, 64, 64, 64, 64};
    for (auto _ : state) {
        BlendFillKernel(dst.s, 0, 0, kWidth, kHeight, 0xF800, weights);
        benchmark::ClobberMemory();
    }
    // Each blend halves the way to red: nearly every pixel has moved (the few already at the
    // blend's end stay).
    size_t moved = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            moved += dst.Pixel(x, y) != first.Pixel(x, y);
    bench::Check(state, moved >= first.Size() / 2 * 99 / 100, "the frame was not blended");
}

void Present(benchmark::State& state, bool turned)
{
    std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * kHeight * 2);
    host::RawFrameBuffer raw;
    raw.pixels = screen.data();
    raw.width = kWidth;
    raw.height = kHeight;
    raw.yStride = kWidth * 2;
    CDisplay display;
    display.Init(raw, 16, false);
    DisplayState s;
    s.hasContext = true;
    s.rotationEnabled = turned;
    s.rotationDirection = turned ? 1 : 0;
    display.CreateFrameBuffer(true, s);
    std::memset(display.GetFrameSurface()->pixels, 0x5A,
                static_cast<size_t>(display.GetFrameSurface()->pitch) * display.GetHeight());
    for (auto _ : state) {
        display.PresentWithTint(s);
        benchmark::ClobberMemory();
    }
    // The frame is one colour, so turned or not the screen shows it in every byte.
    bench::Check(state, std::all_of(screen.begin(), screen.end(), [](uint8_t b) { return b == 0x5A; }),
                 "the frame was not presented");
}

void PlainPresent(benchmark::State& state) { Present(state, false); }
void TurnedPresent(benchmark::State& state) { Present(state, true); }

}  // namespace

BENCHMARK(CopyReference)->Name("opaque_blit/reference");
BENCHMARK(OpaqueBlit)->Name("opaque_blit/ours");
BENCHMARK(SubRectReference)->Name("opaque_blit_rects/reference")->Arg(32)->Arg(64)->Arg(200);
BENCHMARK(SubRectBlit)->Name("opaque_blit_rects/ours")->Arg(32)->Arg(64)->Arg(200);
BENCHMARK(CopyReference)->Name("keyed_blit/reference");
BENCHMARK(KeyedBlit)->Name("keyed_blit/ours");
BENCHMARK(CopyReference)->Name("alpha_blit/reference");
BENCHMARK(SpriteAlphaBlit)->Name("alpha_blit/ours");
BENCHMARK(SheetReference)->Name("alpha_blit_png_sheet/reference");
BENCHMARK(SheetAlphaBlit)->Name("alpha_blit_png_sheet/ours");
BENCHMARK(CopyReference)->Name("partial_alpha_blit/reference");
BENCHMARK(PartialAlphaBlit)->Name("partial_alpha_blit/ours");
BENCHMARK(FillReference)->Name("blend_fill/reference");
BENCHMARK(BlendFill)->Name("blend_fill/ours");
BENCHMARK(CopyReference)->Name("plain_present/reference");
BENCHMARK(PlainPresent)->Name("plain_present/ours");
BENCHMARK(CopyReference)->Name("turned_present/reference");
BENCHMARK(TurnedPresent)->Name("turned_present/ours");

CORVELLO_GOAL("opaque_blit", 1.3, "memcpy of the frame");
CORVELLO_GOAL("opaque_blit_rects", 1.5, "memcpy of the same rows");
CORVELLO_GOAL("plain_present", 1.3, "memcpy of the frame");
CORVELLO_GOAL("keyed_blit", 4.0, "memcpy of the frame");
CORVELLO_GOAL("alpha_blit", 4.0, "memcpy of the frame");
CORVELLO_GOAL("alpha_blit_png_sheet", 4.0, "memcpy of the sprite area");
CORVELLO_GOAL("partial_alpha_blit", 6.0, "memcpy of the frame");
CORVELLO_GOAL("turned_present", 3.0, "memcpy of the frame");

CORVELLO_REFERENCE("blend_fill", "memset of the frame");
CORVELLO_BENCH_MAIN();
