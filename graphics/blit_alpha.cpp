#include "graphics/blit_alpha.h"

#include "graphics/pixel_traits.h"

namespace {

using raster::PixelAt;

// The walk shared by both kernels: source and alpha rows start at their mirrored column and step
// one row down, or up for a vertical mirror.
struct Walk {
    const uint8_t* srcRow;
    ptrdiff_t srcStep;
    const uint8_t* alphaRow;
    ptrdiff_t alphaStep;
    uint8_t* dstRow;
};

template <typename S, bool MirrorX>
Walk StartWalk(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t flip, const uint8_t* alpha, size_t dstBytes)
{
    const bool mirrorY = (flip & 2) != 0;
    const int32_t col = MirrorX ? src.extentWidth - 1 - sx : sx;
    const int32_t row = mirrorY ? src.extentHeight - 1 - sy : sy;
    Walk w{};
    w.srcRow = reinterpret_cast<const uint8_t*>(PixelAt<const S>(src, col, row));
    w.srcStep = mirrorY ? -static_cast<ptrdiff_t>(src.pitch) : src.pitch;
    if (alpha != nullptr) {
        w.alphaRow = alpha + static_cast<ptrdiff_t>(row) * src.extentWidth + col;
        w.alphaStep = mirrorY ? -static_cast<ptrdiff_t>(src.extentWidth) : src.extentWidth;
    }
    w.dstRow = dst.pixels + static_cast<ptrdiff_t>(dy) * dst.pitch +
               static_cast<ptrdiff_t>(dx) * static_cast<ptrdiff_t>(dstBytes);
    return w;
}

template <typename P, int Format, bool Palettised, bool MirrorX, bool Weighted>
void AlphaRows(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t width, int32_t height, int32_t flip, const uint8_t* alpha,
               const int16_t* weights)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    constexpr bool copyOpaque = sizeof(P) == 4 && !Palettised;
    Walk w = StartWalk<S, MirrorX>(dst, dx, dy, src, sx, sy, flip, alpha, sizeof(P));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
    int32_t given[6] = {};
    if constexpr (Weighted) {
        for (int k = 0; k < 6; ++k)
            given[k] = weights[k];
    }

    for (int32_t j = 0; j < height; ++j) {
        const S* s = reinterpret_cast<const S*>(w.srcRow);
        const uint8_t* a = w.alphaRow;
        P* d = reinterpret_cast<P*>(w.dstRow);
        for (int32_t i = 0; i < width; ++i) {
            const S v = MirrorX ? s[-i] : s[i];
            const int32_t av = MirrorX ? a[-i] : a[i];
            const uint32_t colour = Palettised ? palette[v] : static_cast<uint32_t>(v);
            const bool skip = Palettised ? v == 0 : static_cast<uint32_t>(v) == key;
            uint32_t mixed;
            if constexpr (Weighted) {
                // Each weight scaled by the alpha, truncated towards zero, kept to 16 bits.
                auto scale = [av](int32_t weight) {
                    return static_cast<int32_t>(static_cast<int16_t>(weight * av / 128));
                };
                mixed = raster::Mix<Format>(colour, d[i], scale(given[0]), scale(given[1]),
                                            scale(given[2]), scale(given[3]), scale(given[4]),
                                            scale(given[5]));
            } else {
                const int32_t rest = 128 - av;
                mixed = raster::Mix<Format>(colour, d[i], av, rest, av, rest, av, rest);
            }
            if constexpr (copyOpaque)
                mixed = av == 128 ? colour : mixed;
            d[i] = skip ? d[i] : static_cast<P>(mixed);
        }
        w.srcRow += w.srcStep;
        w.alphaRow += w.alphaStep;
        w.dstRow += dst.pitch;
    }
}

template <typename P, int Format, bool Keyed, bool Palettised, bool MirrorX>
void BlendRows(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t width, int32_t height, int32_t flip, const int16_t* weights)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    Walk w = StartWalk<S, MirrorX>(dst, dx, dy, src, sx, sy, flip, nullptr, sizeof(P));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
    const int32_t w0 = weights[0], w1 = weights[1], w2 = weights[2];
    const int32_t w3 = weights[3], w4 = weights[4], w5 = weights[5];

    for (int32_t j = 0; j < height; ++j) {
        const S* s = reinterpret_cast<const S*>(w.srcRow);
        P* d = reinterpret_cast<P*>(w.dstRow);
        for (int32_t i = 0; i < width; ++i) {
            const S v = MirrorX ? s[-i] : s[i];
            const uint32_t colour = Palettised ? palette[v] : static_cast<uint32_t>(v);
            const P mixed = static_cast<P>(raster::Mix<Format>(colour, d[i], w0, w1, w2, w3, w4, w5));
            if constexpr (Keyed) {
                const bool skip = Palettised ? v == 0 : static_cast<uint32_t>(v) == key;
                d[i] = skip ? d[i] : mixed;
            } else {
                d[i] = mixed;
            }
        }
        w.srcRow += w.srcStep;
        w.dstRow += dst.pitch;
    }
}

bool Drawable(const Surface& dst, const Surface& src, int32_t width, int32_t height, int32_t flip)
{
    if (flip < 0 || flip > 3 || width <= 0 || height <= 0)
        return false;
    if (dst.pixels == nullptr || src.pixels == nullptr)
        return false;
    if (src.bitsPerPixel == 8)
        return src.palette != nullptr;
    return src.bitsPerPixel == dst.bitsPerPixel;
}

}  // namespace

void BlitAlphaKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const uint8_t* alpha, const int16_t* weights)
{
    if (alpha == nullptr || !Drawable(destination, source, width, height, flip))
        return;
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                    raster::WithBool(weights != nullptr, [&](auto weighted) {
                        AlphaRows<P, decltype(format)::value, decltype(pal)::value,
                                  decltype(mirror)::value, decltype(weighted)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, alpha,
                            weights);
                    });
                });
            });
        });
    });
}

void BlitBlendKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const int16_t* weights)
{
    if (weights == nullptr || !Drawable(destination, source, width, height, flip))
        return;
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.hasColorKey != 0, [&](auto keyed) {
                raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                    raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                        BlendRows<P, decltype(format)::value, decltype(keyed)::value,
                                  decltype(pal)::value, decltype(mirror)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, weights);
                    });
                });
            });
        });
    });
}
