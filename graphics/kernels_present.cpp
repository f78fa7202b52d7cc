/*
 * Copies a frame to the screen doubled, or turned by a quarter with or without doubling, and tints
 * a surface in place from a byte map. The entry points at the end check the surfaces, then choose
 * a template by pixel size or format, so the inner loops carry no format tests. Doubling and
 * turning move pixels bit for bit between surfaces of equal depth. For a turn, the direction is
 * reduced to a base address and two strides, which the vector blocks and the scalar edges share.
 */
#include "graphics/kernels_present.h"

#include <algorithm>
#include <cstring>

#include "graphics/pixel_traits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using raster::PixelAt;

// Equal depth is required because the copies convert nothing; the format numbers are not compared
// here.
bool Presentable(const Surface& screen, const Surface& frame)
{
    return screen.pixels != nullptr && frame.pixels != nullptr &&
           (screen.bitsPerPixel == 16 || screen.bitsPerPixel == 32) &&
           frame.bitsPerPixel == screen.bitsPerPixel;
}

// Widens each frame row into an even screen row, then copies that finished row to the odd one
// below it.
template <typename P>
void DoubleRows(const Surface& screen, const Surface& frame)
{
    // Rounded up so that an odd last screen row is still filled: a screen 5 rows high takes 3
    // frame rows, the third landing on row 4 alone.
    const int32_t rows = std::min(frame.extentHeight, (screen.height + 1) / 2);
    const int32_t pairs = std::min(frame.extentWidth, screen.width / 2);
    // On an odd width one more frame pixel shows its left half. With a screen 7 wide and a frame
    // 10 wide, pairs is 3 and the fourth pixel fills column 6.
    const bool half = (screen.width & 1) != 0 && frame.extentWidth > pairs;
    const size_t rowBytes = static_cast<size_t>(2 * pairs + (half ? 1 : 0)) * sizeof(P);
    for (int32_t r = 0; r < rows; ++r) {
        const P* s = PixelAt<const P>(frame, 0, r);
        P* d = PixelAt<P>(screen, 0, 2 * r);
        for (int32_t c = 0; c < pairs; ++c) {
            d[2 * c] = s[c];
            d[2 * c + 1] = s[c];
        }
        if (half)
            d[2 * pairs] = s[pairs];
        if (2 * r + 1 < screen.height)
            std::memcpy(PixelAt<P>(screen, 0, 2 * r + 1), d, rowBytes);
    }
}

// The turned picture T has the frame's extentWidth rows of extentHeight pixels; T(i, j) lies at
// base + i * di + j * dj in the frame. Direction 1 reads frame column i upwards from the bottom
// row; any other direction reads frame column W - 1 - i downwards.
struct Turn {
    const uint8_t* base;
    ptrdiff_t di;
    ptrdiff_t dj;
};

// Both extents must be at least 1, since the base is the frame's last row or last column;
// RotateFrameKernel checks this first.
template <typename P>
Turn MakeTurn(const Surface& frame, int32_t direction)
{
    const ptrdiff_t bytes = sizeof(P);
    if (direction == 1)
        return {reinterpret_cast<const uint8_t*>(PixelAt<const P>(frame, 0, frame.extentHeight - 1)),
                bytes, -static_cast<ptrdiff_t>(frame.pitch)};
    return {reinterpret_cast<const uint8_t*>(PixelAt<const P>(frame, frame.extentWidth - 1, 0)),
            -bytes, frame.pitch};
}

template <typename P>
inline P TurnedPixel(const Turn& t, int32_t i, int32_t j)
{
    return *reinterpret_cast<const P*>(t.base + i * t.di + j * t.dj);
}

// Scalar part: turned rows [i0, i1), columns [j0, j1), written plain or doubled (screen row 2i,
// columns 2j and 2j + 1 when they exist).
template <typename P, bool Zoomed>
void TurnScalar(const Surface& screen, const Turn& t, int32_t i0, int32_t i1, int32_t j0,
                int32_t j1)
{
    for (int32_t i = i0; i < i1; ++i) {
        P* d = PixelAt<P>(screen, 0, Zoomed ? 2 * i : i);
        for (int32_t j = j0; j < j1; ++j) {
            const P v = TurnedPixel<P>(t, i, j);
            if constexpr (Zoomed) {
                d[2 * j] = v;
                // The last column of an odd-width screen has room for the left copy only; without
                // the test the right one would land past the row's end.
                if (2 * j + 1 < screen.width)
                    d[2 * j + 1] = v;
            } else {
                d[j] = v;
            }
        }
    }
}

#if defined(__SSE2__)
// Blocks of 8 x 8 (16-bit) or 4 x 4 (32-bit) pixels: K frame rows loaded, transposed in
// registers, stored as K screen rows.
template <typename P, bool Zoomed>
void TurnBlock(const Surface& screen, const Turn& t, int32_t i0, int32_t j0)
{
    constexpr int K = 16 / sizeof(P);
    // The K pixels T(i0..i0+K-1, j) are contiguous in a frame row, ascending with i when di > 0.
    const bool ascending = t.di > 0;
    // The loads run towards higher addresses, so they start at the turned row that lies lowest in
    // memory. With K = 8, i0 = 8 and a negative di, that is row 15.
    const int32_t lowI = ascending ? i0 : i0 + K - 1;
    __m128i c[K];
    __m128i l[K];
    const uint8_t* src = t.base + lowI * t.di + j0 * t.dj;
    for (int m = 0; m < K; ++m)
        l[m] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + m * t.dj));
    // Each round of unpacking doubles the run of pixels taken from one lane: pairs from two rows,
    // fours from four, then eights. At the end c[q] holds lane q of l[0] to l[7] in order, which
    // is one turned row.
    if constexpr (K == 8) {
        const __m128i a0 = _mm_unpacklo_epi16(l[0], l[1]), a1 = _mm_unpackhi_epi16(l[0], l[1]);
        const __m128i a2 = _mm_unpacklo_epi16(l[2], l[3]), a3 = _mm_unpackhi_epi16(l[2], l[3]);
        const __m128i a4 = _mm_unpacklo_epi16(l[4], l[5]), a5 = _mm_unpackhi_epi16(l[4], l[5]);
        const __m128i a6 = _mm_unpacklo_epi16(l[6], l[7]), a7 = _mm_unpackhi_epi16(l[6], l[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        c[0] = _mm_unpacklo_epi64(b0, b4);
        c[1] = _mm_unpackhi_epi64(b0, b4);
        c[2] = _mm_unpacklo_epi64(b1, b5);
        c[3] = _mm_unpackhi_epi64(b1, b5);
        c[4] = _mm_unpacklo_epi64(b2, b6);
        c[5] = _mm_unpackhi_epi64(b2, b6);
        c[6] = _mm_unpacklo_epi64(b3, b7);
        c[7] = _mm_unpackhi_epi64(b3, b7);
    } else {
        // Four lanes need two rounds: c[q] again gathers lane q of every loaded row.
        const __m128i a0 = _mm_unpacklo_epi32(l[0], l[1]), a1 = _mm_unpackhi_epi32(l[0], l[1]);
        const __m128i a2 = _mm_unpacklo_epi32(l[2], l[3]), a3 = _mm_unpackhi_epi32(l[2], l[3]);
        c[0] = _mm_unpacklo_epi64(a0, a2);
        c[1] = _mm_unpackhi_epi64(a0, a2);
        c[2] = _mm_unpacklo_epi64(a1, a3);
        c[3] = _mm_unpackhi_epi64(a1, a3);
    }
    // Column q of the loaded rows is turned row i0 + q, or i0 + K - 1 - q when descending.
    const int32_t firstI = ascending ? i0 : i0 + K - 1;
    // A descending turn starts at the block's last screen row and steps upwards, which undoes the
    // reversed order of the loaded lanes. Doubled output skips every other row; TurnFrame fills
    // those afterwards.
    const ptrdiff_t rowStep = (ascending ? 1 : -1) * static_cast<ptrdiff_t>(screen.pitch) * (Zoomed ? 2 : 1);
    uint8_t* first = reinterpret_cast<uint8_t*>(Zoomed ? PixelAt<P>(screen, 2 * j0, 2 * firstI)
                                                       : PixelAt<P>(screen, j0, firstI));
    for (int q = 0; q < K; ++q) {
        uint8_t* out = first + q * rowStep;
        if constexpr (Zoomed) {
            P* d = reinterpret_cast<P*>(out);
            // Unpacking a register with itself writes each pixel twice: lo holds the first K / 2
            // pixels doubled, hi the rest. Together they store 2 * K pixels, so the caller must
            // pass only columns whose whole pair fits.
            const __m128i lo = K == 8 ? _mm_unpacklo_epi16(c[q], c[q]) : _mm_unpacklo_epi32(c[q], c[q]);
            const __m128i hi = K == 8 ? _mm_unpackhi_epi16(c[q], c[q]) : _mm_unpackhi_epi32(c[q], c[q]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + K), hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c[q]);
        }
    }
}
#endif

// Splits the visible picture into whole vector blocks and two scalar remainders, then completes
// the odd screen rows when doubling.
template <typename P, bool Zoomed>
void TurnFrame(const Surface& screen, const Surface& frame, int32_t direction)
{
    const Turn t = MakeTurn<P>(frame, direction);
    // Visible turned rows and columns (for a doubled picture, columns whose left half fits).
    const int32_t rows = std::min(frame.extentWidth, Zoomed ? (screen.height + 1) / 2 : screen.height);
    // The turn swaps the axes, so the frame's height limits the columns. On a doubled screen 7
    // wide, cols can reach 4 while blockCols stops at 3, leaving the cut pair to TurnScalar.
    const int32_t cols = std::min(frame.extentHeight, Zoomed ? (screen.width + 1) / 2 : screen.width);
    // Columns whose doubled pair fits whole; the block path writes only those.
    const int32_t blockCols = Zoomed ? std::min(cols, screen.width / 2) : cols;
    // Without SSE2 both stay 0, so the first scalar call below does nothing and the second turns
    // the whole picture.
    int32_t fullRows = 0;
    int32_t fullCols = 0;
#if defined(__SSE2__)
    constexpr int32_t K = 16 / sizeof(P);
    // Rounded down to whole blocks: 100 rows of 16-bit pixels give 96 by blocks and 4 by the
    // scalar loop.
    fullRows = rows / K * K;
    fullCols = blockCols / K * K;
    // Tiles of 64 x 64 pixels: the frame rows and screen rows of a tile stay in the first-level
    // cache while the tile is turned.
    constexpr int32_t kTile = 64;
    for (int32_t ib = 0; ib < fullRows; ib += kTile) {
        const int32_t iEnd = std::min(fullRows, ib + kTile);
        for (int32_t jb = 0; jb < fullCols; jb += kTile) {
            const int32_t jEnd = std::min(fullCols, jb + kTile);
            for (int32_t i0 = ib; i0 < iEnd; i0 += K)
                for (int32_t j0 = jb; j0 < jEnd; j0 += K)
                    TurnBlock<P, Zoomed>(screen, t, i0, j0);
        }
    }
#endif
    // First the strip to the right of the blocks, then the rows below them at full width; with the
    // blocks, this covers each visible turned pixel once.
    TurnScalar<P, Zoomed>(screen, t, 0, fullRows, fullCols, cols);
    TurnScalar<P, Zoomed>(screen, t, fullRows, rows, 0, cols);
    if constexpr (Zoomed) {
        // So far only even screen rows are written, so this copy must come last. The width is
        // capped because on an odd screen 2 * cols can be one pixel too many.
        const size_t rowBytes = static_cast<size_t>(std::min(2 * cols, screen.width)) * sizeof(P);
        for (int32_t i = 0; i < rows && 2 * i + 1 < screen.height; ++i)
            std::memcpy(PixelAt<P>(screen, 0, 2 * i + 1), PixelAt<P>(screen, 0, 2 * i), rowBytes);
    }
}

// Scales each channel by factor / 128 without shifting it down first. Bits outside the three
// channels come out as zero.
template <int Format>
inline uint32_t Tint(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    using T = FormatTraits<Format>;
    auto channel = [pixel](uint32_t shift, int32_t max, int32_t factor) {
        const uint32_t mask = static_cast<uint32_t>(max) << shift;
        // In 16-bit 565, red 21 with factor 64 gives 43008 * 64 >> 7 = 21504, which is 10.5 in
        // red's place; the mask drops the half that spilled into green and leaves 10. Nothing is
        // clamped, so bits carried above the channel are dropped too. The 64-bit product leaves
        // room for large factors.
        const int64_t product = static_cast<int64_t>(pixel & mask) * factor;
        return static_cast<uint32_t>(product >> 7) & mask;
    };
    return channel(T::rShift, T::rMax, red) | channel(T::gShift, T::gMax, green) |
           channel(T::bShift, T::bMax, blue);
}

// Rows and cols must already be limited to both the surface and the map; mapWidth is also the
// distance between map rows, even when fewer columns are tinted.
template <typename P, int Format>
void TintRows(const Surface& s, const uint8_t* map, int32_t mapWidth, int32_t rows, int32_t cols,
              const int8_t* table)
{
    for (int32_t y = 0; y < rows; ++y) {
        P* d = PixelAt<P>(s, 0, y);
        const uint8_t* cells = map + static_cast<ptrdiff_t>(y) * mapWidth;
        if (table != nullptr) {
            for (int32_t x = 0; x < cols; ++x) {
                // Three signed factors per cell value, in red, green, blue order. A cell of 255
                // reads bytes 765 to 767, so a table serving every cell value needs 768 bytes. The
                // largest factor, 127, still lowers any nonzero channel by at least one step.
                const int8_t* f = table + 3 * cells[x];
                d[x] = static_cast<P>(Tint<Format>(d[x], f[0], f[1], f[2]));
            }
        } else {
            for (int32_t x = 0; x < cols; ++x) {
                // Without a table the cell itself is the factor for all three channels: 128 keeps
                // the colour, 64 halves it and 0 gives black.
                const int32_t v = cells[x];
                d[x] = static_cast<P>(Tint<Format>(d[x], v, v, v));
            }
        }
    }
}

}  // namespace

void DoubleFrameKernel(const Surface& screen, const Surface& frame)
{
    if (!Presentable(screen, frame))
        return;
    if (screen.bitsPerPixel == 16)
        DoubleRows<uint16_t>(screen, frame);
    else
        DoubleRows<uint32_t>(screen, frame);
}

void RotateFrameKernel(const Surface& screen, const Surface& frame, bool zoomed,
                       int32_t direction)
{
    // An empty frame has no last row or column for MakeTurn to start from.
    if (!Presentable(screen, frame) || frame.extentWidth < 1 || frame.extentHeight < 1)
        return;
    raster::WithPixel(screen.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        if (zoomed)
            TurnFrame<P, true>(screen, frame, direction);
        else
            TurnFrame<P, false>(screen, frame, direction);
    });
}

// This and the four functions after it apply the frame kernel's arithmetic to a single pixel, each
// with its format fixed.
uint32_t TintRgb444(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    return Tint<12>(pixel, red, green, blue);
}

uint32_t TintRgb555(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    return Tint<15>(pixel, red, green, blue);
}

uint32_t TintRgb565(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    return Tint<16>(pixel, red, green, blue);
}

uint32_t TintRgb666(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    return Tint<18>(pixel, red, green, blue);
}

uint32_t TintRgb888(uint32_t pixel, int32_t red, int32_t green, int32_t blue)
{
    return Tint<24>(pixel, red, green, blue);
}

void TintFrameKernel(const Surface& surface, const uint8_t* lightMap, int32_t mapWidth,
                     int32_t mapHeight, const int8_t* colorTable)
{
    if (surface.pixels == nullptr || lightMap == nullptr)
        return;
    // The map is the frame's size; a frame that outgrew it is tinted only where the map reaches.
    const int32_t rows = std::min(surface.height, mapHeight);
    const int32_t cols = std::min(surface.width, mapWidth);
    if (rows < 1 || cols < 1)
        return;
    const int32_t f = surface.formatNumber;
    // The depth decides the pixel type and the number only the channel layout: a 16-bit surface
    // with a number other than 12 or 16 is tinted as 15, a 32-bit one other than 18 as 24. Any
    // other depth is left untouched.
    if (surface.bitsPerPixel == 16) {
        if (f == 12)
            TintRows<uint16_t, 12>(surface, lightMap, mapWidth, rows, cols, colorTable);
        else if (f == 16)
            TintRows<uint16_t, 16>(surface, lightMap, mapWidth, rows, cols, colorTable);
        else
            TintRows<uint16_t, 15>(surface, lightMap, mapWidth, rows, cols, colorTable);
    } else if (surface.bitsPerPixel == 32) {
        if (f == 18)
            TintRows<uint32_t, 18>(surface, lightMap, mapWidth, rows, cols, colorTable);
        else
            TintRows<uint32_t, 24>(surface, lightMap, mapWidth, rows, cols, colorTable);
    }
}
