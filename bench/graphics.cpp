// Transformed drawing of a 64 x 64 image (turned and scaled) against the opaque blit of the
// same number of pixels, both in megapixels per second.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "graphics/blit.h"
#include "graphics/image_renderer.h"
#include "graphics/surface.h"

namespace {

struct Buffer {
    std::vector<uint32_t> words;
    Surface s{};

    Buffer(int32_t width, int32_t height, int32_t format)
    {
        const int32_t bits = format == 24 ? 32 : 16;
        s.width = s.extentWidth = width;
        s.height = s.extentHeight = height;
        s.bitsPerPixel = bits;
        s.pitch = (width * bits / 8 + 3) & ~3;
        s.formatNumber = format;
        words.assign(static_cast<size_t>(s.pitch) * height / 4 + 1, 0);
        s.pixels = reinterpret_cast<uint8_t*>(words.data());
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<uint32_t>(i * 2654435761u) & (bits == 16 ? 0xFFFFFFFFu : 0xFFFFFFu);
    }
};

struct Case {
    const char* name;
    int32_t angle;  // tenths of a degree
    int32_t scale;  // percent
};

constexpr Case kCases[] = {
    {"angle0", 0, 100},      {"angle30", 300, 100},  {"angle45", 450, 100},
    {"angle90", 900, 100},   {"scale50", 0, 50},     {"scale150", 0, 150},
    {"angle45_scale150", 450, 150},
};

constexpr int32_t kSide = 64;
constexpr int32_t kTarget = 256;

void Draw(CQuadRenderer& r, const Case& c)
{
    r.DrawTransformed(0, 0, kSide, kSide, kSide / 2, kSide / 2, c.scale, c.scale, c.angle,
                      kTarget / 2, kTarget / 2, 0);
}

// Pixels one transformed draw writes.
int64_t DrawnPixels(const Case& c, int32_t format)
{
    Buffer target(kTarget, kTarget, format);
    Buffer source(kSide, kSide, format);
    const uint32_t mark = 0x0;
    for (uint32_t& w : target.words)
        w = 0xFFFFFFFFu;
    for (uint32_t& w : source.words)
        w = mark;
    CQuadRenderer r;
    r.SetTarget(&target.s);
    r.SetSource(&source.s);
    Draw(r, c);
    int64_t n = 0;
    const int32_t bytes = format == 24 ? 4 : 2;
    for (int32_t y = 0; y < kTarget; ++y)
        for (int32_t x = 0; x < kTarget; ++x) {
            const uint8_t* p = target.s.pixels + y * target.s.pitch + x * bytes;
            n += p[0] == 0 && p[1] == 0;
        }
    return n;
}

void Transformed(benchmark::State& state, Case c, int32_t format)
{
    Buffer target(kTarget, kTarget, format);
    Buffer source(kSide, kSide, format);
    CQuadRenderer r;
    r.SetTarget(&target.s);
    r.SetSource(&source.s);
    const int64_t pixels = DrawnPixels(c, format);
    for (auto _ : state) {
        Draw(r, c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}

// The opaque blit of as many pixels, in rows of the image's width.
void Blit(benchmark::State& state, Case c, int32_t format)
{
    const int64_t pixels = DrawnPixels(c, format);
    const auto rows = static_cast<int32_t>((pixels + kSide - 1) / kSide);
    Buffer target(kTarget, kTarget, format);
    Buffer source(kSide, rows, format);
    for (auto _ : state) {
        BlitKernel(target.s, 16, 16, source.s, 0, 0, kSide, rows, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}

int Register()
{
    for (const Case& c : kCases)
        for (int32_t format : {16, 24}) {
            const std::string group =
                std::string("transform_") + std::to_string(format) + "/" + c.name;
            benchmark::RegisterBenchmark((group + "/ours").c_str(), Transformed, c, format);
            benchmark::RegisterBenchmark((group + "/reference").c_str(), Blit, c, format);
            bench::Goals()[group] = 4.0;
        }
    return 0;
}

const int registered = Register();

}  // namespace

CORVELLO_BENCH_MAIN()
