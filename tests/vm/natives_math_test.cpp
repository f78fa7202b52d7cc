// Fixed-point, curve, geometry, clock and the constant and inert natives.
#include <gtest/gtest.h>

#include <climits>

#include "graphics/image_renderer.h"
#include "tests/vm/native_rig.h"
#include "vm/natives/native_support.h"

namespace {

using vmtest::NativeRig;

// Checks the arithmetic, geometry and clock natives against worked answers, calling each by id
// through rig.Result or rig.Call. Rectangles travel as script objects with x, y, width and height
// in well-known fields 71 to 74; Rect builds such an object and Fields reads one back. The clock
// tests set the host's time or attach another scene to the machine, and the latter must attach the
// rig's own scene again before it ends.
struct MathNatives : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.loaded); }

    int32_t Rect(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        const int32_t r = rig.NewThing();
        const int32_t v[] = {x, y, w, h};
        for (int k = 0; k < 4; ++k)
            rig.vm.SetWellKnownField(r, 71 + k, v[k]);
        return r;
    }
    std::array<int32_t, 4> Fields(int32_t r)
    {
        return {rig.vm.GetWellKnownField(r, 71), rig.vm.GetWellKnownField(r, 72), rig.vm.GetWellKnownField(r, 73),
                rig.vm.GetWellKnownField(r, 74)};
    }

    NativeRig rig;
};

TEST_F(MathNatives, RectsIntersect)
{
    const struct {
        std::array<int32_t, 4> a, b;
        int32_t answer;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 10, 5, 5}, 1},   // corners touch
        {{0, 0, 10, 10}, {11, 0, 5, 5}, 0},
        {{0, 0, 10, 10}, {-5, -5, 4, 4}, 0},
        {{0, 0, 10, 10}, {2, 2, 1, 1}, 1},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 1},
        // Sums wrap in 32 bits: a's right edge comes out negative.
        {{INT32_MAX, 0, 1, 10}, {0, 0, 5, 5}, 0},
    };
    // The edges count as part of the rectangle: 0 + 10 reaches 10, so touching corners meet, while
    // a left edge at 11 does not. For the same reason two empty rectangles at one point intersect.
    for (const auto& c : cases) {
        const int32_t a = Rect(c.a[0], c.a[1], c.a[2], c.a[3]);
        const int32_t b = Rect(c.b[0], c.b[1], c.b[2], c.b[3]);
        EXPECT_EQ(rig.Result(native_id::rectsIntersect, {a, b}), c.answer) << c.b[0] << "," << c.b[1];
    }
}

TEST_F(MathNatives, FixedPoint)
{
    const struct {
        int32_t id, a, b, shift, answer;
    } cases[] = {
        {515, 3 * 65536, 65536 / 2, 16, 98304},
        {515, -65536, 65536, 16, -65536},
        {515, -1, 1, 63, -1},            // arithmetic shift
        {515, INT32_MIN, INT32_MIN, 0, 0},  // low 32 bits of 2^62
        {515, 1 << 20, 1 << 20, 64, 0},  // shift clamped to 63
        {515, 7, 3, -5, 21},             // and to 0
        {516, 65536, 0, 16, 0},
        {516, 65536, 0, -3, 0},
        {516, 65536, 2 * 65536, 16, 32768},
        {516, -7, 2, 0, -3},             // truncates toward zero
        {516, 1, 1, 63, 0},              // 2^63 wraps to INT64_MIN; low word 0
        {516, 1, -1, 63, 0},             // INT64_MIN / -1 stays INT64_MIN
        {516, 3, 1, 100, 0},             // shift 63: 3 << 63 wraps to INT64_MIN
        {516, 100, 3, -1, 33},
    };
    // Native 515 multiplies in 64 bits and shifts right; 516 shifts the first number left and then
    // divides. So 3 * 65536 times 32768, shifted by 16, is 98304, and 65536 << 16 divided by
    // 131072 is 32768. A divisor of 0 answers 0.
    for (const auto& c : cases)
        EXPECT_EQ(rig.Result(c.id, {c.a, c.b, c.shift}), c.answer) << c.id << " " << c.a << " " << c.b << " " << c.shift;
}

TEST_F(MathNatives, EvalCurve)
{
    const int32_t curve = rig.vm.NewArray(6, 4);
    // Each key takes three numbers, the time first and the value last. Halfway between times 0 and
    // 65536 the answer is 500; before the first key and after the last the end values hold, and a
    // null curve answers 0 without a fault.
    const int32_t keys[] = {0, 0, 0, 65536, 0, 1000};
    for (int i = 0; i < 6; ++i)
        rig.vm.SetIntArrayElement(curve, i, keys[i]);
    const struct {
        int32_t curve, t, answer;
    } cases[] = {{curve, 32768, 500}, {curve, 65536, 1000}, {curve, 1 << 30, 1000}, {curve, -5, 0},
                 {0, 32768, 0}, {0, -1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.Result(native_id::evalCurve, {c.curve, c.t}), c.answer) << c.t;
    EXPECT_EQ(rig.TakeFault(), "");

    // Keys whose times repeat or fall: no division by a zero span, an answer from the keys.
    const int32_t bad = rig.vm.NewArray(9, 4);
    const int32_t badKeys[] = {0, 0, 10, 0, INT32_MAX, 20, -5, INT32_MIN, 30};
    for (int i = 0; i < 9; ++i)
        rig.vm.SetIntArrayElement(bad, i, badKeys[i]);
    // Only the absence of a fault is checked, not the answers. The extreme times make the distance
    // to a key exceed 32 bits.
    for (int32_t t : {INT32_MIN, 0, 1, 32768, 65536, INT32_MAX})
        rig.Result(native_id::evalCurve, {bad, t});
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(MathNatives, TransformedBoundsMatchTheDrawing)
{
    const struct {
        int32_t x, y, w, h, angle, sx, sy, ax, ay;
    } cases[] = {
        {10, 20, 30, 40, 0, 100, 100, 0, 0},  {10, 20, 30, 40, 450, 100, 100, 15, 20},
        {-5, 7, 16, 9, 900, 250, 50, 8, 4},   {0, 0, 100, 1, 1234, -100, 100, 50, 0},
        {3, 3, 7, 7, -300, 100, -300, 3, 3},
    };
    for (const auto& c : cases) {
        const int32_t out = rig.NewThing();
        rig.Call(native_id::transformedBounds, {c.x, c.y, c.w, c.h, c.angle, c.sx, c.sy, c.ax, c.ay, out});
        int32_t minX, minY, maxX, maxY;
        // The renderer takes the anchor before the scales and the angle last, unlike the native.
        // It returns edges, while the native stores a position and a size, hence the subtractions
        // below.
        CQuadRenderer::GetTransformedBounds(c.x, c.y, c.w, c.h, c.ax, c.ay, c.sx, c.sy, c.angle, minX, minY, maxX, maxY);
        EXPECT_EQ(Fields(out), (std::array<int32_t, 4>{minX, minY, maxX - minX, maxY - minY})) << c.angle;
    }
}

TEST_F(MathNatives, TransformedBoundsAngleAndOverflow)
{
    // Adds a new result object as the last argument, so each call writes to an object of its own
    // and two results can be compared.
    auto bounds = [&](std::vector<int32_t> args) {
        const int32_t out = rig.NewThing();
        args.push_back(out);
        rig.Call(native_id::transformedBounds, args);
        return Fields(out);
    };
    // Angles are in tenths of a degree, so 3600 is a full turn, and -3700 has to match -100 with
    // its sign kept.
    EXPECT_EQ(bounds({5, 5, 20, 10, 3600, 100, 100, 10, 5}), bounds({5, 5, 20, 10, 0, 100, 100, 10, 5}));
    EXPECT_EQ(bounds({5, 5, 20, 10, -3700, 100, 100, 10, 5}), bounds({5, 5, 20, 10, -100, 100, 100, 10, 5}));
    EXPECT_EQ(bounds({5, 5, 20, 10, 3700, 100, 100, 10, 5}), bounds({5, 5, 20, 10, 100, 100, 100, 10, 5}));
    // Sizes, scales and anchors whose products overflow 32 bits: saturated, never negative sizes.
    const struct {
        std::vector<int32_t> args;
        std::array<int32_t, 4> expected;
    } cases[] = {
        {{0, 0, INT32_MAX, INT32_MAX, 0, 100, 100, 0, 0}, {0, 0, INT32_MAX, INT32_MAX}},
        {{0, 0, 1 << 20, 1 << 20, 0, INT32_MAX, INT32_MAX, 0, 0}, {0, 0, INT32_MAX, INT32_MAX}},
        {{0, 0, 10, 10, 0, 100, 100, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, 10, 10}},
        {{INT32_MIN, 0, 1 << 30, 1, 1800, 100, 100, 0, 0}, {INT32_MIN, -1, 1 << 30, 1}},
    };
    // Position and size are limited separately. An anchor of INT32_MIN would put the corner at
    // 2^31, which becomes INT32_MAX, yet the size stays 10 x 10. A half turn from INT32_MIN would
    // reach further left, so x stays there and the width is still 1 << 30.
    for (const auto& c : cases) {
        const std::array<int32_t, 4> got = bounds(c.args);
        EXPECT_GE(got[2], 0);
        EXPECT_GE(got[3], 0);
        EXPECT_EQ(got, c.expected) << c.args[2] << " " << c.args[5];
    }
}

TEST_F(MathNatives, Clock)
{
    rig.host.utcSeconds = 1299503109;  // 2011-03-07 13:05:09 UTC
    // The time is packed as second, minute and hour from the high bits down: 9 * 65536 + 5 * 256 +
    // 13 = 591117. The date is packed as day, month and year: 7 * 16777216 + 3 * 65536 + 2011 =
    // 117639131.
    EXPECT_EQ(rig.Result(native_id::getTimeOfDay, {}), 591117);
    EXPECT_EQ(rig.Result(native_id::getDate, {}), 117639131);
    const struct {
        int64_t now;
        int32_t year, answer;
    } cases[] = {
        {1299503109, 1969, 0},
        {1299503109, INT32_MIN, 0},
        {1299503109, 1970, 1299503109},
        {94694400, 1973, 86400},       // 1973-01-01: this count has no leap day before it
        {1956528000, 2032, 86400},     // 2032-01-01: 14 leap days, not 15
        {1293840000, 2011, 0},         // 2011-01-01
        {1293840000, 2012, -31536000},
    };
    // The answer is the current time less the native's own count of seconds up to that year, so it
    // is negative for a year still to come. For 1973 it counts 1095 days where the calendar has
    // 1096, which leaves 86400; a calendar library in its place would change these answers. Years
    // before 1970 answer 0.
    for (const auto& c : cases) {
        rig.host.utcSeconds = c.now;
        EXPECT_EQ(rig.Result(native_id::secondsSinceYearStart, {c.year}), c.answer) << c.year;
    }
}

TEST_F(MathNatives, MillisCountFromTheTimeBaseAndWrap)
{
    struct Clock : vmtest::FaultRecorder {
        uint32_t GetTickCount() const override { return 5; }
        uint32_t GetTimeBase() const override { return 0xFFFFFFF0u; }
    };
    Clock services;
    services.folder = rig.services.folder;
    SceneContext scene{services};
    rig.vm.Attach(scene);
    // The difference is unsigned and wraps: from 0xFFFFFFF0 it is 16 steps to 0 and 5 more, which
    // makes 21.
    EXPECT_EQ(rig.Result(native_id::getMillis, {}), 21);
    // The local scene and services end with this test body while the machine lives on in the
    // fixture, so it must not stay attached to them.
    rig.vm.Attach(rig.scene);
}

TEST_F(MathNatives, ConstantsAndInertOnesOfThePlatformRange)
{
    int checked = 0;
    for (int32_t id = 310; id <= kLastNativeId; ++id) {
        const NativeInfo& n = kNativeTable[id];
        if (!n.name || std::string(n.family) != "inert")
            continue;
        // One word more than the native pops. It must still be there afterwards, so the output
        // holds that word plus the answer, if there is one, at index 1.
        std::vector<int32_t> args(static_cast<size_t>(n.pops) + 1, 3);
        const std::vector<int32_t> out = rig.Call(id, args);
        ASSERT_EQ(out.size(), static_cast<size_t>(1 + n.pushes)) << n.name;
        if (n.pushes) {
            EXPECT_EQ(out[1], id == 420 ? -1 : id == 342 ? 2 : (id == 323 || id == 403 || id == 461) ? 1 : 0) << n.name;
        }
        ++checked;
    }
    // Pins the number of inert natives, so that an entry joining or leaving the family is noticed
    // even if its answer would pass.
    EXPECT_EQ(checked, 52);
}

}  // namespace
