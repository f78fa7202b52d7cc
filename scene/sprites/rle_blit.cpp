// Drawing one run-length-encoded sprite from its decoded stretches: the clip is worked out once
// per drawing, then each visible part of a stretch is copied, mixed or lit as a whole, so no
// pixel loop tests the mode or decodes a run.
#include <algorithm>
#include <cstring>

#include "graphics/blend_simd.h"
#include "graphics/graphics.h"
#include "graphics/pixel_traits.h"
#include "scene/sprites/rle_sprite_set.h"

namespace {

// The part of the sprite a drawing covers: sprite columns first .. first + span - 1 land from
// target column x onward (leftward when mirrored), sprite rows from skipRows on from row y.
struct Placement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t step = 1;
    int32_t rowStep = 1;
    int32_t first = 0;
    int32_t span = 0;
    int32_t skipRows = 0;
    int64_t rows = 0;
};

bool Place(const CRleSpriteSet& set, const CGraphics& g, int32_t s, int32_t x, int32_t y,
           int32_t flip, Placement& p)
{
    int32_t clipX = 0, clipY = 0, clipW = 0, clipH = 0;
    g.GetClip(clipX, clipY, clipW, clipH);
    const int32_t left = clipX, top = clipY, right = clipX + clipW, bottom = clipY + clipH;

    int32_t skipColumns = 0, span = 0;
    if ((flip & 1) == 0) {
        if (x < left) {
            skipColumns = left - x;
            x = left;
        }
        span = right - x;
    } else {
        x -= 1;
        if (x >= right) {
            skipColumns = x - right + 1;
            x = right - 1;
        }
        p.step = -1;
        span = x - left + 1;
    }
    const int32_t width = set.SpriteWidth(s);
    if (int64_t{span} + skipColumns > width)
        span = width - skipColumns;
    if (span <= 0)
        return false;

    int32_t skipRows = 0, available = 0;
    if ((flip & 2) == 0) {
        if (y < top) {
            skipRows = top - y;
            y = top;
        }
        available = bottom - y;
    } else {
        y -= 1;
        if (y >= bottom) {
            skipRows = y - bottom + 1;
            y = bottom - 1;
        }
        p.rowStep = -1;
        available = y - top + 1;
    }
    if (available <= 0)
        return false;
    p.x = x;
    p.y = y;
    p.first = skipColumns;
    p.span = span;
    p.skipRows = skipRows;
    p.rows = std::min<int64_t>(int64_t{set.SpriteHeight(s)} - skipRows, available);
    return true;
}

enum Variant { kPlain, kBlend };

// n source pixels drawn from dst on, rightward (Step 1) or leftward (Step -1).
template <class P, int Format, Variant V, int Step>
void DrawPart(P* dst, const P* src, int32_t n, const int16_t* weights)
{
    if constexpr (V == kPlain) {
        if constexpr (Step > 0) {
            std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(P));
        } else {
            for (int32_t i = 0; i < n; ++i)
                dst[-i] = src[i];
        }
    } else {
        int32_t i = 0;
#if defined(__SSE2__)
        if constexpr (Step > 0) {
            using namespace raster::simd;
            const Weights8 wide = Constant(weights);
            for (; i + 8 <= n; i += 8)
                Store8(dst + i, Mix<P, Format>(Load8(src + i), Load8(dst + i), wide));
        }
#endif
        for (; i < n; ++i) {
            P* d = dst + Step * i;
            *d = static_cast<P>(raster::Mix<Format>(src[i], *d, weights));
        }
    }
}

// The stretches of the rows drawn, in one loop over all of them. Cut: the clip leaves out some
// columns, so each stretch is cut to the columns drawn.
template <class P, int Format, Variant V, bool Lit, int Step, bool Cut>
void DrawStretches(const CRleSpriteSet::DecodedSprite& d, const Placement& p,
                   const Surface& target, const int16_t* weights, const LightPainter& light)
{
    const P* pixels = CRleSpriteSet::PixelsOf<P>(d).data();
    const size_t firstRow = static_cast<size_t>(p.skipRows);
    const uint32_t begin = d.rowStarts[firstRow];
    const uint32_t end = d.rowStarts[firstRow + static_cast<size_t>(p.rows)];
    // Offsets from the drawing's first row, which the clip keeps inside the target.
    uint8_t* const origin = reinterpret_cast<uint8_t*>(raster::PixelAt<P>(target, p.x, p.y));
    const ptrdiff_t rowPitch = static_cast<ptrdiff_t>(p.rowStep) * target.pitch;
    uint8_t* lightOrigin = nullptr;
    ptrdiff_t lightPitch = 0;
    if constexpr (Lit) {
        lightOrigin = light.map + static_cast<ptrdiff_t>(p.y) * light.width + p.x;
        lightPitch = static_cast<ptrdiff_t>(p.rowStep) * light.width;
    }
    const int32_t lo = p.first, hi = p.first + p.span;
    for (uint32_t k = begin; k < end; ++k) {
        const CRleSpriteSet::Stretch& st = d.stretches[k];
        int32_t a = st.x, n = st.length;
        if constexpr (Cut) {
            a = std::max(st.x, lo);
            n = std::min(st.x + st.length, hi) - a;
            if (n <= 0)
                continue;
        }
        const ptrdiff_t row = st.row - p.skipRows;
        const int32_t at = Step * (a - lo);
        P* dst = reinterpret_cast<P*>(origin + row * rowPitch) + at;
        DrawPart<P, Format, V, Step>(dst, pixels + st.offset + (a - st.x), n, weights);
        if constexpr (Lit) {
            uint8_t* l = lightOrigin + row * lightPitch + at;
            std::memset(Step > 0 ? l : l - (n - 1), light.value, static_cast<size_t>(n));
        }
    }
}

template <class P, int Format, Variant V, bool Lit, int Step>
void DrawRows(const CRleSpriteSet::DecodedSprite& d, const Placement& p, const Surface& target,
              const int16_t* weights, const LightPainter& light, bool cut)
{
    if (cut)
        DrawStretches<P, Format, V, Lit, Step, true>(d, p, target, weights, light);
    else
        DrawStretches<P, Format, V, Lit, Step, false>(d, p, target, weights, light);
}

template <class P, int Format, Variant V, bool Lit>
void Draw(const CRleSpriteSet& set, int32_t s, const Placement& p, const Surface& target,
          const int16_t* weights, const LightPainter& light)
{
    if constexpr (Lit)
        light.MarkUsed();
    if (p.rows <= 0)
        return;
    const CRleSpriteSet::DecodedSprite& d = set.Decoded<P>(s);
    const bool cut = p.first != 0 || p.span != set.SpriteWidth(s);
    if (p.step > 0)
        DrawRows<P, Format, V, Lit, 1>(d, p, target, weights, light, cut);
    else
        DrawRows<P, Format, V, Lit, -1>(d, p, target, weights, light, cut);
}

template <class P, int Format, Variant V>
void DrawLitOrNot(bool lit, const CRleSpriteSet& set, int32_t s, const Placement& p,
                  const Surface& target, const int16_t* weights, const LightPainter& light)
{
    if (lit)
        Draw<P, Format, V, true>(set, s, p, target, weights, light);
    else
        Draw<P, Format, V, false>(set, s, p, target, weights, light);
}

// The pixels a placed sprite covers: its span over its rows (none when no row is left).
int32_t Covered(const Placement& p)
{
    return p.rows > 0 ? static_cast<int32_t>(std::min<int64_t>(int64_t{p.span} * p.rows, INT32_MAX)) : 0;
}

}  // namespace

int32_t CRleSpriteSet::DrawSprite(CGraphics& graphics, int32_t s, int32_t x, int32_t y,
                                  int32_t flip, const RleDrawMode& mode) const
{
    Surface* target = graphics.GetTarget();
    if (target == nullptr)
        return 0;
    // Light rows are as long as the map's width: a larger target (an image) would write past it.
    const bool lit = mode.light.Active() && target->width <= mode.light.width &&
                     target->height <= mode.light.height;
    const int16_t* weights = mode.weights;
    const int32_t format = target->formatNumber;
    // Mixing needs a format of the target's pixel size; plain copies take any.
    if (weights != nullptr &&
        !(target->bitsPerPixel == 16 && (format == 12 || format == 15 || format == 16)) &&
        !(target->bitsPerPixel == 32 && (format == 18 || format == 24)))
        return 0;
    if ((target->bitsPerPixel != 16 && target->bitsPerPixel != 32) || s < 0 || s >= spriteCount_ ||
        target->pixels == nullptr)
        return 0;
    Placement p;
    if (!Place(*this, graphics, s, x, y, flip, p))
        return 0;
    const LightPainter& light = mode.light;
    if (weights == nullptr) {
        if (target->bitsPerPixel == 16)
            DrawLitOrNot<uint16_t, 16, kPlain>(lit, *this, s, p, *target, weights, light);
        else
            DrawLitOrNot<uint32_t, 24, kPlain>(lit, *this, s, p, *target, weights, light);
        return Covered(p);
    }
    switch (format) {
    case 12: DrawLitOrNot<uint16_t, 12, kBlend>(lit, *this, s, p, *target, weights, light); break;
    case 15: DrawLitOrNot<uint16_t, 15, kBlend>(lit, *this, s, p, *target, weights, light); break;
    case 16: DrawLitOrNot<uint16_t, 16, kBlend>(lit, *this, s, p, *target, weights, light); break;
    case 18: DrawLitOrNot<uint32_t, 18, kBlend>(lit, *this, s, p, *target, weights, light); break;
    default: DrawLitOrNot<uint32_t, 24, kBlend>(lit, *this, s, p, *target, weights, light); break;
    }
    return Covered(p);
}
