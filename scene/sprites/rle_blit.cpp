// Drawing one run-length-encoded sprite: a dispatcher picks one of eight row blitters by the
// target's pixel size, blending and light value; each blitter hands every run to the handler
// of the run's kind from its own table, so no pixel loop tests the mode.
#include <algorithm>

#include "graphics/graphics.h"
#include "graphics/pixel_format.h"
#include "scene/sprites/rle_sprite_set.h"

namespace {

// The target format's channels and the weights as plain values, copied into each run's loop
// so that they stay in registers while pixels are written.
struct Channels {
    uint32_t mask[3] = {};
    uint32_t shift[3] = {};
    int32_t max[3] = {};
    uint32_t reserved = 0;
    int32_t weight[6] = {};
};

struct RunContext {
    const uint32_t* palette = nullptr;  // entry 0 is the sprite's palette base
    int32_t step = 1;
    const int16_t* weights = nullptr;
    BlendFunction blend = nullptr;
    Channels channels;
    uint8_t lightValue = 0;
    int32_t lightStep = 1;
};

template <class P>
using RunHandler = void (*)(const RunContext&, int32_t count, const uint8_t*& src, P*& dst,
                            uint8_t*& light);

enum RunKind { kSkip, kCopy, kMasked, kFill };
enum Variant { kPlain = 0, kBlend = 1, kLight = 2, kBlendLight = 3 };

inline int32_t Channel(int32_t source, int32_t destination, int16_t ws, int16_t wd, int32_t max)
{
    const int32_t v = (source * ws + destination * wd) >> 7;
    return v < 0 ? 0 : (v > max ? max : v);
}

// The blend of the plain blended variants, done inline with the target format's channels.
template <class P>
inline P BlendInline(const Channels& ch, uint32_t colour, uint32_t old)
{
    uint32_t out = ch.reserved;
    for (int i = 0; i < 3; ++i) {
        const int32_t v = Channel(static_cast<int32_t>((colour & ch.mask[i]) >> ch.shift[i]),
                                  static_cast<int32_t>((old & ch.mask[i]) >> ch.shift[i]),
                                  static_cast<int16_t>(ch.weight[2 * i]),
                                  static_cast<int16_t>(ch.weight[2 * i + 1]), ch.max[i]);
        out |= static_cast<uint32_t>(v) << ch.shift[i];
    }
    return static_cast<P>(out);
}

template <class P, int V>
inline void Put(const RunContext& c, const Channels& ch, P* dst, uint8_t* light, uint32_t colour)
{
    if constexpr (V == kPlain || V == kLight)
        *dst = static_cast<P>(colour);
    else if constexpr (V == kBlend)
        *dst = BlendInline<P>(ch, colour, *dst);
    else
        *dst = static_cast<P>(c.blend(colour, *dst, c.weights));
    if constexpr (V == kLight || V == kBlendLight)
        *light = c.lightValue;
}

template <class P, int K, int V, int Step>
[[gnu::always_inline]] inline void RunLoop(const RunContext& c, int32_t count, const uint8_t*& src, P*& dst, uint8_t*& light)
{
    constexpr bool kLit = V == kLight || V == kBlendLight;
    const int32_t lightStep = Step * c.lightStep;
    const uint32_t* const palette = c.palette;
    Channels ch;
    if constexpr (V == kBlend)
        ch = c.channels;
    if constexpr (K == kSkip) {
        // Nothing to draw; only the positions move.
    } else if constexpr (K == kFill) {
        const uint32_t colour = palette[*src++];
        if constexpr (V == kPlain) {
            if constexpr (Step > 0) {
                std::fill_n(dst, count, static_cast<P>(colour));
            } else {
                std::fill_n(dst - (count - 1), count, static_cast<P>(colour));
            }
        } else {
            P* d = dst;
            uint8_t* l = light;
            for (int32_t i = 0; i < count; ++i, d += Step) {
                Put<P, V>(c, ch, d, l, colour);
                if constexpr (kLit)
                    l += lightStep;
            }
        }
    } else {
        const uint8_t* s = src;
        P* d = dst;
        uint8_t* l = light;
        for (int32_t i = 0; i < count; ++i, ++s, d += Step) {
            const uint8_t index = *s;
            if constexpr (K == kMasked) {
                if (index != 0)
                    Put<P, V>(c, ch, d, l, palette[index]);
            } else {
                Put<P, V>(c, ch, d, l, palette[index]);
            }
            if constexpr (kLit)
                l += lightStep;
        }
        src += count;
    }
    dst += Step * count;
    if constexpr (kLit)
        light += lightStep * count;
}

template <class P, int K, int V>
[[gnu::always_inline]] inline void Run(const RunContext& c, int32_t count, const uint8_t*& src, P*& dst, uint8_t*& light)
{
    if (c.step > 0)
        RunLoop<P, K, V, 1>(c, count, src, dst, light);
    else
        RunLoop<P, K, V, -1>(c, count, src, dst, light);
}

// The handler family: by pixel size, kind and variant. Skip runs draw nothing, so the blended
// variants share the plain skip and the light variants the light skip (which only moves the
// light position along).
constexpr RunHandler<uint16_t> RunSkip16 = Run<uint16_t, kSkip, kPlain>;
constexpr RunHandler<uint16_t> RunSkip16Light = Run<uint16_t, kSkip, kLight>;
constexpr RunHandler<uint16_t> RunCopy16 = Run<uint16_t, kCopy, kPlain>;
constexpr RunHandler<uint16_t> RunCopy16Blend = Run<uint16_t, kCopy, kBlend>;
constexpr RunHandler<uint16_t> RunCopy16Light = Run<uint16_t, kCopy, kLight>;
constexpr RunHandler<uint16_t> RunCopy16BlendLight = Run<uint16_t, kCopy, kBlendLight>;
constexpr RunHandler<uint16_t> RunMasked16 = Run<uint16_t, kMasked, kPlain>;
constexpr RunHandler<uint16_t> RunMasked16Blend = Run<uint16_t, kMasked, kBlend>;
constexpr RunHandler<uint16_t> RunMasked16Light = Run<uint16_t, kMasked, kLight>;
constexpr RunHandler<uint16_t> RunMasked16BlendLight = Run<uint16_t, kMasked, kBlendLight>;
constexpr RunHandler<uint16_t> RunFill16 = Run<uint16_t, kFill, kPlain>;
constexpr RunHandler<uint16_t> RunFill16Blend = Run<uint16_t, kFill, kBlend>;
constexpr RunHandler<uint16_t> RunFill16Light = Run<uint16_t, kFill, kLight>;
constexpr RunHandler<uint16_t> RunFill16BlendLight = Run<uint16_t, kFill, kBlendLight>;
constexpr RunHandler<uint32_t> RunSkip32 = Run<uint32_t, kSkip, kPlain>;
constexpr RunHandler<uint32_t> RunSkip32Light = Run<uint32_t, kSkip, kLight>;
constexpr RunHandler<uint32_t> RunCopy32 = Run<uint32_t, kCopy, kPlain>;
constexpr RunHandler<uint32_t> RunCopy32Blend = Run<uint32_t, kCopy, kBlend>;
constexpr RunHandler<uint32_t> RunCopy32Light = Run<uint32_t, kCopy, kLight>;
constexpr RunHandler<uint32_t> RunCopy32BlendLight = Run<uint32_t, kCopy, kBlendLight>;
constexpr RunHandler<uint32_t> RunMasked32 = Run<uint32_t, kMasked, kPlain>;
constexpr RunHandler<uint32_t> RunMasked32Blend = Run<uint32_t, kMasked, kBlend>;
constexpr RunHandler<uint32_t> RunMasked32Light = Run<uint32_t, kMasked, kLight>;
constexpr RunHandler<uint32_t> RunMasked32BlendLight = Run<uint32_t, kMasked, kBlendLight>;
constexpr RunHandler<uint32_t> RunFill32 = Run<uint32_t, kFill, kPlain>;
constexpr RunHandler<uint32_t> RunFill32Blend = Run<uint32_t, kFill, kBlend>;
constexpr RunHandler<uint32_t> RunFill32Light = Run<uint32_t, kFill, kLight>;
constexpr RunHandler<uint32_t> RunFill32BlendLight = Run<uint32_t, kFill, kBlendLight>;

// Entry (first byte & 0xC0) / 16 + variant: four skip entries, then copy, masked, fill.
template <class P>
struct HandlerTable {
    RunHandler<P> entries[16];
};

constexpr HandlerTable<uint16_t> MakeTable16(RunHandler<uint16_t> skip)
{
    return {{skip, skip, skip, skip, RunCopy16, RunCopy16Blend, RunCopy16Light,
             RunCopy16BlendLight, RunMasked16, RunMasked16Blend, RunMasked16Light,
             RunMasked16BlendLight, RunFill16, RunFill16Blend, RunFill16Light,
             RunFill16BlendLight}};
}

constexpr HandlerTable<uint32_t> MakeTable32(RunHandler<uint32_t> skip)
{
    return {{skip, skip, skip, skip, RunCopy32, RunCopy32Blend, RunCopy32Light,
             RunCopy32BlendLight, RunMasked32, RunMasked32Blend, RunMasked32Light,
             RunMasked32BlendLight, RunFill32, RunFill32Blend, RunFill32Light,
             RunFill32BlendLight}};
}

constexpr HandlerTable<uint16_t> kTable16 = MakeTable16(RunSkip16);
constexpr HandlerTable<uint16_t> kTable16Light = MakeTable16(RunSkip16Light);
constexpr HandlerTable<uint32_t> kTable32 = MakeTable32(RunSkip32);
constexpr HandlerTable<uint32_t> kTable32Light = MakeTable32(RunSkip32Light);

// Data bytes that follow a run's first byte: count for copies, one for a fill, none for a skip.
inline int32_t DataBytes(uint8_t first)
{
    const int32_t kind = first >> 6;
    return kind == kSkip ? 0 : (kind == kFill ? 1 : (first & 0x3F));
}

// The table of a blitter: by pixel type and, for the skip entries, whether light is painted.
template <class P, int V>
constexpr const HandlerTable<P>& TableOf()
{
    constexpr bool kLit = V == kLight || V == kBlendLight;
    if constexpr (sizeof(P) == 2)
        return kLit ? kTable16Light : kTable16;
    else
        return kLit ? kTable32Light : kTable32;
}

// Hands a run to its table entry. The kind is switched on so that each call names a constant
// entry: the handlers are inlined into the row loop instead of being called through pointers.
template <class P, int V>
inline void HandRun(uint8_t first, const RunContext& c, int32_t n, const uint8_t*& src, P*& dst,
                    uint8_t*& light)
{
    constexpr const HandlerTable<P>& table = TableOf<P, V>();
    switch (first >> 6) {
    case kSkip: table.entries[0 + V](c, n, src, dst, light); break;
    case kCopy: table.entries[4 + V](c, n, src, dst, light); break;
    case kMasked: table.entries[8 + V](c, n, src, dst, light); break;
    default: table.entries[12 + V](c, n, src, dst, light); break;
    }
}

template <class P, int V>
void BlitRows(const RleBlitArgs& a)
{
    constexpr bool kLit = V == kLight || V == kBlendLight;
    const CRleSpriteSet& set = *a.set;
    const int32_t s = a.sprite;
    if (s < 0 || s >= set.SpriteCount())
        return;
    CGraphics& g = *a.graphics;
    Surface* target = g.GetTarget();
    if (target == nullptr || target->pixels == nullptr)
        return;
    int32_t clipX = 0, clipY = 0, clipW = 0, clipH = 0;
    g.GetClip(clipX, clipY, clipW, clipH);
    const int32_t left = clipX, top = clipY, right = clipX + clipW, bottom = clipY + clipH;

    int32_t x = a.x, y = a.y;
    int32_t skipColumns = 0, step = 1, span = 0;
    if ((a.flip & 1) == 0) {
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
        step = -1;
        span = x - left + 1;
    }
    const int32_t width = set.SpriteWidth(s);
    if (int64_t{span} + skipColumns > width)
        span = width - skipColumns;
    if (span <= 0)
        return;

    int32_t skipRows = 0, rowStep = 1, available = 0;
    if ((a.flip & 2) == 0) {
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
        rowStep = -1;
        available = y - top + 1;
    }
    if (available <= 0)
        return;

    if constexpr (kLit)
        a.light.MarkUsed();

    RunContext c;
    // A set without colours has only skip runs: no palette to offset into.
    const uint32_t* palette = set.PaletteData();
    c.palette = palette != nullptr ? palette + set.PaletteBase(s) : nullptr;
    c.step = step;
    c.weights = a.weights;
    c.blend = a.blend;
    const PixelFormat& f = g.GetFormat();
    c.channels.mask[0] = f.redMask;
    c.channels.mask[1] = f.greenMask;
    c.channels.mask[2] = f.blueMask;
    c.channels.shift[0] = f.redShift;
    c.channels.shift[1] = f.greenShift;
    c.channels.shift[2] = f.blueShift;
    c.channels.max[0] = static_cast<int32_t>(f.redMax);
    c.channels.max[1] = static_cast<int32_t>(f.greenMax);
    c.channels.max[2] = static_cast<int32_t>(f.blueMax);
    c.channels.reserved = f.reserved;
    if (a.weights != nullptr)
        for (int i = 0; i < 6; ++i)
            c.channels.weight[i] = a.weights[i];
    c.lightValue = a.light.value;
    c.lightStep = 1;

    const int64_t firstRow = int64_t{set.FirstRow(s)} + skipRows;
    int64_t rows = int64_t{set.FirstRow(s + 1)} - firstRow;
    if (rows > available)
        rows = available;
    for (int64_t r = 0; r < rows; ++r, y += rowStep) {
        const uint8_t* src = set.RowData(static_cast<int32_t>(firstRow + r));
        P* dst = reinterpret_cast<P*>(target->pixels + static_cast<ptrdiff_t>(y) * target->pitch) + x;
        uint8_t* light = nullptr;
        if constexpr (kLit)
            light = a.light.map + static_cast<ptrdiff_t>(y) * a.light.width + x;
        int32_t remaining = span;
        int32_t toSkip = skipColumns;
        while (toSkip > 0) {
            const uint8_t b = *src++;
            const int32_t count = b & 0x3F;
            if (count <= toSkip) {
                src += DataBytes(b);
                toSkip -= count;
                continue;
            }
            if ((b >> 6) == kCopy || (b >> 6) == kMasked)
                src += toSkip;
            const int32_t n = std::min(count - toSkip, remaining);
            HandRun<P, V>(b, c, n, src, dst, light);
            if ((b >> 6) == kCopy || (b >> 6) == kMasked)
                src += count - toSkip - n;  // the rest of the run is never read again
            remaining -= n;
            toSkip = 0;
        }
        while (remaining > 0) {
            const uint8_t b = *src++;
            const int32_t n = std::min<int32_t>(b & 0x3F, remaining);
            HandRun<P, V>(b, c, n, src, dst, light);
            remaining -= n;
        }
    }
}

}  // namespace

void RleBlit16(const RleBlitArgs& a) { BlitRows<uint16_t, kPlain>(a); }
void RleBlit16Blend(const RleBlitArgs& a) { BlitRows<uint16_t, kBlend>(a); }
void RleBlit16Light(const RleBlitArgs& a) { BlitRows<uint16_t, kLight>(a); }
void RleBlit16BlendLight(const RleBlitArgs& a) { BlitRows<uint16_t, kBlendLight>(a); }
void RleBlit32(const RleBlitArgs& a) { BlitRows<uint32_t, kPlain>(a); }
void RleBlit32Blend(const RleBlitArgs& a) { BlitRows<uint32_t, kBlend>(a); }
void RleBlit32Light(const RleBlitArgs& a) { BlitRows<uint32_t, kLight>(a); }
void RleBlit32BlendLight(const RleBlitArgs& a) { BlitRows<uint32_t, kBlendLight>(a); }

void CRleSpriteSet::DrawSprite(CGraphics& graphics, int32_t s, int32_t x, int32_t y,
                               int32_t flip, const RleDrawMode& mode) const
{
    Surface* target = graphics.GetTarget();
    if (target == nullptr)
        return;
    RleBlitArgs a;
    a.set = this;
    a.graphics = &graphics;
    a.sprite = s;
    a.x = x;
    a.y = y;
    a.flip = flip;
    // Light rows are as long as the map's width: a larger target (an image) would write past it.
    const bool lit = mode.light.Active() && target->width <= mode.light.width &&
                     target->height <= mode.light.height;
    if (lit)
        a.light = mode.light;
    const bool blending = mode.weights != nullptr;
    const int32_t format = target->formatNumber;
    if (target->bitsPerPixel == 16) {
        if (blending) {
            a.weights = mode.weights;
            if (format == 12)
                a.blend = BlendRgb444;
            else if (format == 15)
                a.blend = BlendRgb555;
            else if (format == 16)
                a.blend = BlendRgb565;
            else
                return;
            lit ? RleBlit16BlendLight(a) : RleBlit16Blend(a);
        } else {
            lit ? RleBlit16Light(a) : RleBlit16(a);
        }
    } else if (target->bitsPerPixel == 32) {
        if (blending) {
            a.weights = mode.weights;
            if (format == 18)
                a.blend = BlendRgb666;
            else if (format == 24)
                a.blend = BlendRgb888;
            else
                return;
            lit ? RleBlit32BlendLight(a) : RleBlit32Blend(a);
        } else {
            lit ? RleBlit32Light(a) : RleBlit32(a);
        }
    }
}
