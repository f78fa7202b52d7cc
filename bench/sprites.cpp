// Run-length-encoded sprite blitting of a 64 x 64 sprite (a disc of noisy colours with flat
// stretches and transparent corners) against the opaque blit of the same 64 x 64 area.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "graphics/blit.h"
#include "graphics/graphics.h"
#include "scene/sprites/rle_sprite_set.h"
#include "tests/scene/rls_bytes.h"

namespace {

// Times CRleSpriteSet drawing one encoded sprite against BlitKernel copying a full square, at 16
// and 32 bits per pixel, with and without weights. Both sides draw at (10, 10) into a Target, a
// pixel buffer with a Surface over it, and afterwards count the pixels that no longer hold the
// fill. The sprite is generated row by row, packed by EncodeRow and kept in one static set that
// the sprite benchmarks share. Rle sets the screen colour depth to suit its target before it
// fetches that set or draws.
constexpr int32_t kSide = 64;
constexpr int32_t kTarget = 128;

// The Surface points into words, so words must not be resized, and a copied Target would still
// draw into the original's buffer.
struct Target {
    std::vector<uint32_t> words;
    Surface s{};

    Target(int32_t side, int32_t format, uint32_t fill = 0x12345678u)
    {
        // Format 24 is held in 32-bit pixels and any other in 16-bit ones, so a side of 64 has a
        // pitch of 256 or 128 bytes.
        const int32_t bits = format == 24 ? 32 : 16;
        s.width = s.extentWidth = side;
        s.height = s.extentHeight = side;
        s.bitsPerPixel = bits;
        s.formatNumber = format;
        s.pitch = side * bits / 8;
        words.assign(static_cast<size_t>(s.pitch) * side / 4, fill);
        s.pixels = reinterpret_cast<uint8_t*>(words.data());
    }

    // The pixels that differ from the target's first fill.
    int64_t Changed() const
    {
        // Built with the default fill, so the count is meaningful only for a Target that was given
        // no fill of its own. A pixel drawn in exactly the fill's value counts as unchanged.
        const Target first(s.width, s.formatNumber);
        int64_t changed = 0;
        const int32_t bytes = s.bitsPerPixel / 8;
        for (size_t at = 0; at < words.size() * 4; at += static_cast<size_t>(bytes))
            changed += std::memcmp(s.pixels + at, first.s.pixels + at, static_cast<size_t>(bytes)) != 0;
        return changed;
    }
};

// The sprite's disc covers about pi * 32 * 32 pixels (3,217), the opaque square 4,096.
constexpr int64_t kDiscPixels = 3000;

// Skip for transparent stretches, fill for three or more equal indices, copy otherwise.
std::vector<uint8_t> EncodeRow(const std::vector<uint8_t>& row)
{
    // The top two bits of a control byte tell the kind and the low six the length, hence the limit
    // of 63. The sprite's top row has index 1 at x = 32 and zeros elsewhere, and becomes 0x20,
    // 0x41 0x01, 0x1F.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < row.size()) {
        size_t j = i;
        if (row[i] == 0) {
            while (j < row.size() && row[j] == 0 && j - i < 63)
                ++j;
            out.push_back(static_cast<uint8_t>(j - i));
        } else {
            while (j < row.size() && row[j] == row[i] && j - i < 63)
                ++j;
            if (j - i >= 3) {
                out.push_back(static_cast<uint8_t>(0xC0 | (j - i)));
                out.push_back(row[i]);
            } else {
                j = i;
                // The first index is taken without looking ahead, so i moves on in every round.
                // After that the copy stops where three equal indices begin: 7 8 5 5 5 gives 0x42
                // 7 8, then 0xC3 5.
                while (j < row.size() && row[j] != 0 && j - i < 63 &&
                       !(j > i && j + 2 < row.size() && row[j] == row[j + 1] && row[j] == row[j + 2]))
                    ++j;
                out.push_back(static_cast<uint8_t>(0x40 | (j - i)));
                out.insert(out.end(), row.begin() + static_cast<ptrdiff_t>(i), row.begin() + static_cast<ptrdiff_t>(j));
            }
        }
        i = j;
    }
    return out;
}

CRleSpriteSet& Sprite()
{
    static CRleSpriteSet set;
    static bool loaded = false;
    // A failed load leaves the flag false, so the next call tries again; Rle sees the failure as a
    // sprite count other than 1.
    if (!loaded) {
        rlstest::Rls rls;
        for (int i = 0; i < 32; ++i)
            rls.palette.push_back(static_cast<uint32_t>(i * 0x070B0D));
        rlstest::Sprite s;
        s.width = kSide;
        uint32_t seed = 99;
        for (int y = 0; y < kSide; ++y) {
            std::vector<uint8_t> row(kSide, 0);
            for (int x = 0; x < kSide; ++x) {
                const int dx = x - kSide / 2, dy = y - kSide / 2;
                if (dx * dx + dy * dy > (kSide / 2) * (kSide / 2))
                    continue;
                // The seed starts at a fixed value and advances only inside the disc, so every run
                // draws the same sprite. Flat bands use indices 1 to 4 and noisy ones 5 to 30, all
                // within the 32 palette entries and never the transparent 0.
                seed = seed * 1103515245u + 12345u;
                // Flat bands with noisy edges.
                row[static_cast<size_t>(x)] = static_cast<uint8_t>(((x / 8) % 2 == 0) ? 1 + (y / 8) % 4 : 5 + (seed >> 16) % 26);
            }
            s.rows.push_back(EncodeRow(row));
        }
        rls.sprites.push_back(s);
        const std::vector<uint8_t> bytes = rls.Bytes();
        loaded = set.LoadFromBytes(bytes, "bench");
    }
    return set;
}

void BlitReference(benchmark::State& state, int32_t format)
{
    // The source's fill differs from both halves of the target's, so each copied pixel shows up in
    // Changed().
    Target src(kSide, format, 0x0F0F0F0Fu), dst(kTarget, format);
    for (auto _ : state) {
        BlitKernel(dst.s, 10, 10, src.s, 0, 0, kSide, kSide, 0);
        benchmark::ClobberMemory();
    }
    bench::Done(state, "pixels drawn", dst.Changed(), int64_t{kSide} * kSide);
}

void Rle(benchmark::State& state, int32_t format, bool blended)
{
    SetScreenColorDepth(format == 24 ? 24 : 16);
    CRleSpriteSet& set = Sprite();
    if (set.SpriteCount() != 1) {
        state.SkipWithError("the sprite did not load");
        return;
    }
    Target dst(kTarget, format);
    CGraphics g(&dst.s);
    g.SetClip(0, 0, kTarget, kTarget);
    static const int16_t weights[6] = {64, 64, 64, 64, 64, 64};
    RleDrawMode mode;
    mode.weights = blended ? weights : nullptr;
    // The target is not refilled between passes, so later draws land on pixels that are already
    // drawn.
    for (auto _ : state) {
        set.DrawSprite(g, 0, 10, 10, 0, mode);
        benchmark::ClobberMemory();
    }
    // A lower bound rather than an exact count, since a drawn colour may happen to equal the fill.
    bench::Check(state, dst.Changed() >= kDiscPixels, "the sprite was not drawn");
}

void Reference16(benchmark::State& state) { BlitReference(state, 16); }
void Reference32(benchmark::State& state) { BlitReference(state, 24); }
void Rle16(benchmark::State& state) { Rle(state, 16, false); }
void Rle32(benchmark::State& state) { Rle(state, 24, false); }
void Rle16Blend(benchmark::State& state) { Rle(state, 16, true); }
void Rle32Blend(benchmark::State& state) { Rle(state, 24, true); }

}  // namespace

CORVELLO_GOAL("rle_blit16", 2.0, "opaque blit of the 64x64 area");
CORVELLO_GOAL("rle_blit32", 2.0, "opaque blit of the 64x64 area");
BENCHMARK(Reference16)->Name("rle_blit16/reference");
BENCHMARK(Rle16)->Name("rle_blit16/ours");
BENCHMARK(Reference32)->Name("rle_blit32/reference");
BENCHMARK(Rle32)->Name("rle_blit32/ours");
// The blended pairs reuse the opaque blit under a second name, and are registered below with a
// reference but no goal figure.
BENCHMARK(Reference16)->Name("rle_blit16_blend/reference");
BENCHMARK(Rle16Blend)->Name("rle_blit16_blend/ours");
BENCHMARK(Reference32)->Name("rle_blit32_blend/reference");
BENCHMARK(Rle32Blend)->Name("rle_blit32_blend/ours");
CORVELLO_REFERENCE("rle_blit16_blend", "opaque blit of the 64x64 area");
CORVELLO_REFERENCE("rle_blit32_blend", "opaque blit of the 64x64 area");

CORVELLO_BENCH_MAIN();
