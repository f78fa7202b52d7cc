// Fixed-point arithmetic, the easing curve, rectangle overlap and the bounds of a transformed
// rectangle. Integer only: 32-bit operands, wider intermediates.
#include <algorithm>
#include <climits>

#include "graphics/image_renderer.h"
#include "vm/natives/native_support.h"
#include "vm/well_known_fields.h"

namespace {

using Wide = __int128;

// Keeps the low 32 bits and drops the rest, so results wrap instead of saturating: 0x100000005
// gives 5 and 0x80000000 gives INT32_MIN.
int32_t Low32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Clamps a wide result into 32 bits. Widths and heights pass 0 as the low bound; positions keep
// the full negative range.
int32_t Saturate(Wide v, int32_t low = INT32_MIN)
{
    return static_cast<int32_t>(std::clamp<Wide>(v, low, INT32_MAX));
}

// Pushes 1 when the rectangles overlap or merely touch, because the comparisons are strict: x 0
// with width 10 meets x 10, since 10 > 10 is false.
bool RectsIntersect(CVMThread& t)
{
    const auto [a, b] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    auto edges = [&](int32_t r, uint32_t (&e)[4]) {
        // The edges are added unsigned, so a far edge past INT32_MAX wraps without signed
        // overflow; the comparisons below then read it as signed.
        const uint32_t x = static_cast<uint32_t>(vm.GetWellKnownField(r, kFieldRectX));
        const uint32_t y = static_cast<uint32_t>(vm.GetWellKnownField(r, kFieldRectY));
        e[0] = x;
        e[1] = y;
        e[2] = x + static_cast<uint32_t>(vm.GetWellKnownField(r, kFieldRectWidth));
        e[3] = y + static_cast<uint32_t>(vm.GetWellKnownField(r, kFieldRectHeight));
    };
    uint32_t ea[4], eb[4];
    edges(a, ea);
    edges(b, eb);
    auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    const bool apart = s(eb[2]) < s(ea[0]) || s(eb[0]) > s(ea[2]) || s(eb[3]) < s(ea[1]) || s(eb[1]) > s(ea[3]);
    t.Push(apart ? 0 : 1);
    return false;
}

bool EvalCurve(CVMThread& t)
{
    const auto [curve, at] = PopArguments<2>(t);
    t.Push(t.Machine().EvalHermiteCurve(curve, at));
    return false;
}

// A 64-bit shift is defined only for 0 to 63, so a script's negative count becomes 0 and a larger
// one 63.
int32_t ClampShift(int32_t shift)
{
    return std::clamp(shift, 0, 63);
}

// The product of two 32-bit values fits in 64 bits. The right shift rounds down: -3 * 1 with shift
// 1 gives -2. With shift 16, 98304 * 131072 (1.5 * 2) gives 196608 (3.0).
bool FixedMul(CVMThread& t)
{
    const auto [a, b, shift] = PopArguments<3>(t);
    t.Push(Low32((int64_t{a} * b) >> ClampShift(shift)));
    return false;
}

bool FixedDiv(CVMThread& t)
{
    const auto [a, b, shift] = PopArguments<3>(t);
    // A zero divisor answers 0 and raises no fault.
    if (b == 0) {
        t.Push(0);
        return false;
    }
    // The shift wraps in 64 bits; INT64_MIN / -1 stays INT64_MIN.
    const int64_t n = static_cast<int64_t>(static_cast<uint64_t>(int64_t{a}) << ClampShift(shift));
    // Division truncates toward zero, unlike the shift in FixedMul: -7 / 2 with shift 0 gives -3.
    const int64_t q = (n == INT64_MIN && b == -1) ? INT64_MIN : n / b;
    t.Push(Low32(q));
    return false;
}

// The bounds of (0, 0, w, h) after the anchor, scale (percent), rotation (tenths of a degree) and
// translation of the transformed drawing, computed wide so that no size or scale overflows.
void TransformedBounds(int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle, int32_t scaleX,
                       int32_t scaleY, int32_t anchorX, int32_t anchorY, Wide& minX, Wide& minY,
                       Wide& maxX, Wide& maxY)
{
    // Taking the remainder first keeps the product within 32 bits. The result is degrees with 16
    // fraction bits: 900 becomes 5898240, which is 90 * 65536.
    const int32_t angle16 = (angle % 3600) * 65536 / 10;
    const Wide sn = FixedSin(angle16) >> 8;
    const Wide cs = FixedCos(angle16) >> 8;
    // Percent becomes a factor with 16 fraction bits: 100 gives 65536, 50 gives 32768.
    const Wide sx = Wide{scaleX} * 65536 / 100;
    const Wide sy = Wide{scaleY} * 65536 / 100;
    const Wide m1 = (sx * sn) >> 16;
    const Wide m2 = (sx * cs) >> 16;
    const Wide m3 = (sy * sn) >> 16;
    const Wide m4 = (sy * cs) >> 16;
    const Wide corners[4][2] = {{0, 0}, {Wide{w} << 16, 0}, {Wide{w} << 16, Wide{h} << 16}, {0, Wide{h} << 16}};
    for (int i = 0; i < 4; ++i) {
        // The anchor is subtracted before rotation and scaling, which makes it the pivot, and it
        // lands on (x, y). For example, w 4, h 2, anchor (0, 0), a quarter turn and scale 100 at
        // (10, 20) give corners (10, 20), (10, 24), (8, 24) and (8, 20).
        const Wide dx = corners[i][0] - (Wide{anchorX} << 16);
        const Wide dy = corners[i][1] - (Wide{anchorY} << 16);
        const Wide px = ((((dx * m2) >> 16) - ((dy * m3) >> 16)) + (Wide{x} << 16)) >> 16;
        const Wide py = ((((dx * m1) >> 16) + ((dy * m4) >> 16)) + (Wide{y} << 16)) >> 16;
        // The first corner sets all four bounds, so the values passed in have no influence.
        minX = i == 0 ? px : std::min(minX, px);
        maxX = i == 0 ? px : std::max(maxX, px);
        minY = i == 0 ? py : std::min(minY, py);
        maxY = i == 0 ? py : std::max(maxY, py);
    }
}

bool TransformedBoundsNative(CVMThread& t)
{
    const auto [x, y, w, h, angle, scaleX, scaleY, anchorX, anchorY, out] = PopArguments<10>(t);
    Wide minX = 0, minY = 0, maxX = 0, maxY = 0;
    TransformedBounds(x, y, w, h, angle, scaleX, scaleY, anchorX, anchorY, minX, minY, maxX, maxY);
    CClassVM& vm = t.Machine();
    vm.SetWellKnownField(out, kFieldRectX, Saturate(minX));
    vm.SetWellKnownField(out, kFieldRectY, Saturate(minY));
    // The size comes from the unclamped bounds, so a position that saturates does not distort the
    // width or height.
    vm.SetWellKnownField(out, kFieldRectWidth, Saturate(maxX - minX, 0));
    vm.SetWellKnownField(out, kFieldRectHeight, Saturate(maxY - minY, 0));
    return false;
}

}  // namespace

CORVELLO_NATIVE(rectsIntersect, RectsIntersect)
CORVELLO_NATIVE(evalCurve, EvalCurve)
CORVELLO_NATIVE(fixedMul, FixedMul)
CORVELLO_NATIVE(fixedDiv, FixedDiv)
CORVELLO_NATIVE(transformedBounds, TransformedBoundsNative)
