// Transformed drawing (nearest pixel) of a 64 x 64 image, turned and scaled, against pixman doing
// the same nearest-neighbour affine transform of the same image into the same format. pixman is
// clipped to the rows of the drawn quad, so both write the same pixels; the two differ in where
// they sample (ours at the pixel's corner, pixman at its centre), which changes pixels, not time.
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ratio.h"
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

    pixman_image_t* Pixman() const
    {
        return pixman_image_create_bits(s.bitsPerPixel == 16 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8,
                                        s.width, s.height,
                                        reinterpret_cast<uint32_t*>(s.pixels), s.pitch);
    }
};

struct Case {
    const char* name;
    int32_t angle;  // tenths of a degree
    int32_t scale;  // percent
};

constexpr Case kCases[] = {
    {"angle30", 300, 100}, {"angle45", 450, 100}, {"angle90", 900, 100},
    {"scale50", 0, 50},    {"scale150", 0, 150},  {"angle45_scale150", 450, 150},
};

constexpr int32_t kSide = 64;
constexpr int32_t kTarget = 256;

// The drawn quad's pixels were written: about its area of the target differs from the target's
// first fill (the source's pixels differ from the target's nearly everywhere).
void CheckDrawn(benchmark::State& state, const Buffer& target, Case c, int32_t format)
{
    const Buffer fresh(kTarget, kTarget, format);
    int64_t changed = 0;
    for (size_t i = 0; i < target.words.size(); ++i) {
        const uint32_t diff = target.words[i] ^ fresh.words[i];
        changed += format == 16 ? ((diff & 0xFFFF) != 0) + ((diff >> 16) != 0) : diff != 0;
    }
    const double area = double{kSide} * kSide * c.scale * c.scale / 10000.0;
    bench::Check(state, changed >= 0.9 * area, "the quad was not drawn");
}

void Transformed(benchmark::State& state, Case c, int32_t format)
{
    Buffer target(kTarget, kTarget, format);
    Buffer source(kSide, kSide, format);
    CQuadRenderer r;
    r.SetTarget(&target.s);
    r.SetSource(&source.s);
    for (auto _ : state) {
        r.DrawTransformed(0, 0, kSide, kSide, kSide / 2, kSide / 2, c.scale, c.scale, c.angle,
                          kTarget / 2, kTarget / 2, 0);
        benchmark::ClobberMemory();
    }
    CheckDrawn(state, target, c, format);
}

// The destination rows of the quad, as one clip rectangle a row: a destination pixel belongs to
// the quad when the inverse transform of its centre lands inside the source.
pixman_region32_t QuadRows(const double m[2][3])
{
    std::vector<pixman_box32_t> boxes;
    for (int32_t y = 0; y < kTarget; ++y) {
        double lo = 0, hi = kTarget;
        for (int axis = 0; axis < 2; ++axis) {
            // source coordinate = m[axis][0] * x + base, with x the pixel centre
            const double slope = m[axis][0];
            const double base = m[axis][1] * (y + 0.5) + m[axis][2];
            if (std::abs(slope) < 1e-12) {
                if (base < 0 || base >= kSide)
                    hi = lo;
                continue;
            }
            double a = (0 - base) / slope - 0.5, b = (kSide - base) / slope - 0.5;
            if (a > b)
                std::swap(a, b);
            lo = std::max(lo, std::ceil(a));
            hi = std::min(hi, std::ceil(b));
        }
        if (hi > lo)
            boxes.push_back({static_cast<int32_t>(lo), y, static_cast<int32_t>(hi), y + 1});
    }
    pixman_region32_t region;
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
    return region;
}

void Pixman(benchmark::State& state, Case c, int32_t format)
{
    Buffer target(kTarget, kTarget, format);
    Buffer source(kSide, kSide, format);
    pixman_image_t* src = source.Pixman();
    pixman_image_t* dst = target.Pixman();

    // Destination to source: undo the move to the centre, the turn and the scale, then add the
    // anchor.
    const double turn = c.angle / 10.0 * M_PI / 180.0;
    const double k = c.scale / 100.0;
    const double cs = std::cos(turn) / k, sn = std::sin(turn) / k;
    const double cx = kTarget / 2, cy = kTarget / 2, ax = kSide / 2, ay = kSide / 2;
    const double m[2][3] = {{cs, sn, ax - cs * cx - sn * cy}, {-sn, cs, ay + sn * cx - cs * cy}};
    pixman_transform_t t;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            t.matrix[row][col] = pixman_double_to_fixed(m[row][col]);
    t.matrix[2][0] = t.matrix[2][1] = 0;
    t.matrix[2][2] = pixman_fixed_1;
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);

    pixman_region32_t rows = QuadRows(m);
    pixman_image_set_clip_region32(dst, &rows);
    const pixman_box32_t* box = pixman_region32_extents(&rows);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, box->x1, box->y1, 0, 0,
                                 box->x1, box->y1, box->x2 - box->x1, box->y2 - box->y1);
        benchmark::ClobberMemory();
    }
    CheckDrawn(state, target, c, format);
    pixman_region32_fini(&rows);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

int Register()
{
    for (const Case& c : kCases)
        for (int32_t format : {16, 24}) {
            const std::string group =
                std::string("transform_") + (format == 16 ? "rgb565" : "xrgb8888") + "/" + c.name;
            benchmark::RegisterBenchmark((group + "/ours").c_str(), Transformed, c, format);
            benchmark::RegisterBenchmark((group + "/reference").c_str(), Pixman, c, format);
            static std::vector<bench::RowRegistrar> rows;
            rows.emplace_back(group.c_str(), std::string(c.name) == "angle45_scale150" ? 1.0 : 0.0,
                              "pixman, same nearest affine draw");
        }
    return 0;
}

const int registered = Register();

}  // namespace

CORVELLO_BENCH_MAIN()
