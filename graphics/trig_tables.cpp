#include "graphics/trig_tables.h"

#include <cmath>

#if defined(__FAST_MATH__)
#error "the trigonometric tables need exact IEEE single-precision arithmetic"
#endif

namespace {

// sin or asin in double precision, rounded to single, times 65536 in single precision,
// truncated toward zero. volatile keeps each rounding step where it is.
int32_t Fixed(double value)
{
    volatile float rounded = static_cast<float>(value);
    volatile float scaled = rounded * 65536.0f;
    return static_cast<int32_t>(scaled);
}

}  // namespace

std::vector<int32_t> MakeSineTable()
{
    std::vector<int32_t> table(kSineTableSize);
    volatile float x = 0.0f;
    for (int i = 0; i < kSineTableSize; ++i) {
        table[i] = Fixed(std::sin(static_cast<double>(x)));
        x = x + 0.00875f;
    }
    return table;
}

std::vector<int32_t> MakeArcsineTable()
{
    std::vector<int32_t> table(kArcsineTableSize);
    volatile float x = 0.0f;
    for (int i = 0; i < kArcsineTableSize; ++i) {
        const float clamped = x < 1.0f ? x : 1.0f;
        table[i] = Fixed(std::asin(static_cast<double>(clamped)));
        x = x + 0.002777f;
    }
    return table;
}
