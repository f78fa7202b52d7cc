/*
 * Copies rectangles between surfaces and prepares the colour key those copies honour. BlitKernel
 * checks its arguments, then turns depth, keying and palette use into template parameters, so that
 * BlitRows tests none of them per pixel. BlitWithFlip adds the mirror and asks BlitAreasOverlap
 * whether block copies and vector steps may be used. SetColorKey writes the hasColorKey and
 * colorKey that later blits read, and on an 8-bit surface it also rewrites pixels and palette, so
 * it has to run before the keyed blits that depend on it.
 */
#include "graphics/blit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "graphics/pixel_traits.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using raster::PixelAt;

#if defined(__SSE2__)
// Keyed unmirrored same-depth rows, 32 bytes a step; returns the pixels done.
template <typename P>
__attribute__((target("avx2"))) int32_t KeyedRowAvx2(P* d, const P* s, int32_t width, uint32_t key)
{
    // Without this test the cast below would cut the key to its low 16 bits, and a key of 0x1F81F
    // would wrongly hide pixels of 0xF81F.
    if (sizeof(P) == 2 && key > 0xFFFF)
        return 0;  // no 16-bit pixel can equal the key: the plain loop copies the row
    constexpr int32_t kStep = static_cast<int32_t>(32 / sizeof(P));
    const __m256i k = sizeof(P) == 2 ? _mm256_set1_epi16(static_cast<int16_t>(key))
                                     : _mm256_set1_epi32(static_cast<int32_t>(key));
    int32_t i = 0;
    // Only whole steps are taken, so nothing past the row is read or written. With 16-bit pixels
    // and width 37, two steps of 16 return 32 and the caller's loop does the last 5.
    for (; i + kStep <= width; i += kStep) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i transparent =
            sizeof(P) == 2 ? _mm256_cmpeq_epi16(sv, k) : _mm256_cmpeq_epi32(sv, k);
        // The compare sets every bit of a matching lane, so the bytewise blend takes whole pixels:
        // the old destination where the key matched, the source elsewhere.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(sv, dv, transparent));
    }
    return i;
}
#endif

// The bytes from the first pixel of a width x height area at (col, row) to its last one.
struct ByteSpan {
    // hi is exclusive, one past the last byte.
    uintptr_t lo, hi;
};

// With 16-bit pixels, pitch 100 and a 3 x 2 area at (2, 1), the first row starts at byte 104 and
// the last at 204, so the span is 104 to 210. Taking min and max keeps lo below hi for a negative
// pitch too.
ByteSpan AreaBytes(const Surface& s, int32_t col, int32_t row, int32_t width, int32_t height)
{
    const ptrdiff_t bytes = s.bitsPerPixel / 8;
    const uintptr_t first = reinterpret_cast<uintptr_t>(s.pixels) +
                            static_cast<uintptr_t>(static_cast<ptrdiff_t>(row) * s.pitch + col * bytes);
    const uintptr_t last = first + static_cast<uintptr_t>(static_cast<ptrdiff_t>(height - 1) * s.pitch);
    return {std::min(first, last), std::max(first, last) + static_cast<uintptr_t>(width * bytes)};
}

// One loop per key, depth pair and horizontal mirror; a vertical mirror is a negative row step.
// Overlapping areas take the pixel-by-pixel walk only.
template <typename P, bool Keyed, bool Palettised, bool MirrorX>
void BlitRows(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
              int32_t sy, int32_t width, int32_t height, bool mirrorY, bool overlap)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    // A mirrored row starts at its rightmost column and is read leftwards through s[-i]: with
    // extentWidth 10, sx 2 and width 3 the columns are 7, 6, 5.
    const int32_t col = MirrorX ? src.extentWidth - 1 - sx : sx;
    const int32_t row = mirrorY ? src.extentHeight - 1 - sy : sy;
    const ptrdiff_t srcStep = mirrorY ? -static_cast<ptrdiff_t>(src.pitch) : src.pitch;
    const uint8_t* srcRow = reinterpret_cast<const uint8_t*>(PixelAt<const S>(src, col, row));
    uint8_t* dstRow = reinterpret_cast<uint8_t*>(PixelAt<P>(dst, dx, dy));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
#if defined(__SSE2__)
    // A vector step loads 32 source bytes before it stores any, so on overlapping areas it would
    // miss pixels that the same step is about to change.
    const bool useAvx2 = raster::UseAvx2() && !overlap;
#endif

    if constexpr (!Keyed && !Palettised && !MirrorX) {
        // Rows that follow each other without padding on both sides are one block.
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * static_cast<ptrdiff_t>(sizeof(P));
        // A vertical mirror is excluded because one block copy would keep the rows in their
        // original order.
        if (!overlap && !mirrorY && src.pitch == rowBytes && dst.pitch == rowBytes) {
            std::memcpy(dstRow, srcRow, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
            return;
        }
    }

    for (int32_t j = 0; j < height; ++j) {
        const S* s = reinterpret_cast<const S*>(srcRow);
        P* d = reinterpret_cast<P*>(dstRow);
        if (!Keyed && !Palettised && !MirrorX && !overlap) {
            std::memcpy(d, s, static_cast<size_t>(width) * sizeof(P));
        } else {
            // The vector path moves i past the pixels it has done; the loop below finishes the
            // row, or does all of it when i stays 0.
            int32_t i = 0;
#if defined(__SSE2__)
            if constexpr (Keyed && !Palettised && !MirrorX) {
                if (useAvx2)
                    i = KeyedRowAvx2<P>(d, s, width, key);
            }
#endif
            for (; i < width; ++i) {
                const S v = MirrorX ? s[-i] : s[i];
                if constexpr (Palettised) {
                    const P c = static_cast<P>(palette[v]);
                    // A palettised source is keyed by index 0, where SetColorKey puts the key
                    // colour; src.colorKey is not consulted here.
                    if constexpr (Keyed)
                        d[i] = v == 0 ? d[i] : c;
                    else
                        d[i] = c;
                } else if constexpr (Keyed) {
                    d[i] = static_cast<uint32_t>(v) == key ? d[i] : v;
                } else {
                    d[i] = v;
                }
            }
        }
        srcRow += srcStep;
        dstRow += dst.pitch;
    }
}

template <typename P, bool Keyed, bool Palettised>
void BlitWithFlip(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
                  int32_t sy, int32_t width, int32_t height, int32_t flip)
{
    const bool mirrorY = (flip & 2) != 0;
    const bool overlap = BlitAreasOverlap(dst, dx, dy, src, sx, sy, width, height, flip);
    if (flip & 1)
        BlitRows<P, Keyed, Palettised, true>(dst, dx, dy, src, sx, sy, width, height, mirrorY, overlap);
    else
        BlitRows<P, Keyed, Palettised, false>(dst, dx, dy, src, sx, sy, width, height, mirrorY, overlap);
}

}  // namespace

bool BlitAreasOverlap(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                      int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip)
{
    if (width <= 0 || height <= 0 || destination.pixels == nullptr || source.pixels == nullptr)
        return false;
    // BlitRows counts mirrored columns down from extentWidth - 1 - sx, whereas the span needs the
    // lowest one: extentWidth 10, sx 2 and width 3 give 5. Rows work the same way.
    const int32_t col = (flip & 1) ? source.extentWidth - sx - width : sx;
    const int32_t row = (flip & 2) ? source.extentHeight - sy - height : sy;
    const ByteSpan s = AreaBytes(source, col, row, width, height);
    const ByteSpan d = AreaBytes(destination, dx, dy, width, height);
    // The spans include the bytes between rows, so two areas side by side on one surface can count
    // as overlapping without sharing a pixel. That costs only speed, as the pixel walk gives the
    // same result.
    return s.lo < d.hi && d.lo < s.hi;
}

void BlitKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip)
{
    if (flip < 0 || flip > 3 || width <= 0 || height <= 0)
        return;
    if (destination.pixels == nullptr || source.pixels == nullptr)
        return;
    const bool palettised = source.bitsPerPixel == 8;
    // BlitRows reads an unpalettised source with the destination's pixel type, so the two depths
    // must match.
    if (palettised ? source.palette == nullptr : source.bitsPerPixel != destination.bitsPerPixel)
        return;
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithBool(source.hasColorKey != 0, [&](auto keyed) {
            raster::WithBool(palettised, [&](auto pal) {
                BlitWithFlip<P, decltype(keyed)::value, decltype(pal)::value>(
                    destination, dx, dy, source, sx, sy, width, height, flip);
            });
        });
    });
}

namespace {

// Copying through memcpy avoids any alignment demand on p. A 24-bit pixel is put together with its
// first byte highest: bytes 0x12, 0x34, 0x56 give 0x123456.
uint32_t ReadScanPixel(const uint8_t* p, int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 24: return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

}  // namespace

void SetColorKey(Surface& surface, uint32_t keyColor)
{
    // Cleared first, so that each return without a match leaves the surface unkeyed.
    surface.hasColorKey = 0;
    if (surface.pixels == nullptr)
        return;
    const int32_t rows = surface.extentHeight;
    const int32_t cols = surface.extentWidth;

    if (surface.bitsPerPixel != 8) {
        const int32_t bytes = surface.bitsPerPixel / 8;
        if (bytes != 2 && bytes != 3 && bytes != 4)
            return;
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* row = surface.pixels + static_cast<ptrdiff_t>(y) * surface.pitch;
            for (int32_t x = 0; x < cols; ++x) {
                if (ReadScanPixel(row + static_cast<ptrdiff_t>(x) * bytes, surface.bitsPerPixel) ==
                    keyColor) {
                    surface.hasColorKey = 1;
                    surface.colorKey = keyColor;
                    return;
                }
            }
        }
        return;
    }

    uint32_t* palette = surface.palette;
    // A missing palette counts as empty, which sets keyEntryCount to 0 and ends the search.
    const int32_t count = palette != nullptr ? surface.paletteCount : 0;
    int32_t matches = 0;
    for (int32_t i = 0; i < count; ++i)
        matches += palette[i] == keyColor ? 1 : 0;
    // Set even when no pixel turns out to use the colour.
    surface.keyEntryCount = matches;
    if (matches == 0)
        return;

    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = surface.pixels + static_cast<ptrdiff_t>(y) * surface.pitch;
        for (int32_t x = 0; x < cols; ++x) {
            // The first match in pixel order decides, not the lowest palette index. If entries 3
            // and 7 both hold the colour and a pixel of 7 comes first, 7 is moved to index 0 and 3
            // keeps its place.
            const uint8_t k = row[x];
            // An index past the palette has no colour, so it cannot be the key.
            if (k >= count || palette[k] != keyColor)
                continue;
            surface.hasColorKey = 1;
            surface.colorKey = 0;
            std::swap(palette[0], palette[k]);
            // The key colour was already at index 0, so the swap changed nothing and no pixel
            // needs a new number.
            if (k == 0)
                return;
            // Pixels trade 0 and k just as the palette entries did, so the picture keeps its
            // colours. Both cases belong in one pass: two separate passes would turn the pixels
            // just set to k back into 0.
            for (int32_t yy = 0; yy < rows; ++yy) {
                uint8_t* r = surface.pixels + static_cast<ptrdiff_t>(yy) * surface.pitch;
                for (int32_t xx = 0; xx < cols; ++xx) {
                    if (r[xx] == 0)
                        r[xx] = k;
                    else if (r[xx] == k)
                        r[xx] = 0;
                }
            }
            return;
        }
    }
}
