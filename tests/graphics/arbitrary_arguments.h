// A reproducible stream of drawing-call arguments for the tests that throw arbitrary values at
// the renderers (scripts pass any 32-bit value through): xorshift64, so every run draws the same.
#pragma once

#include <cstdint>

class ArbitraryArguments {
public:
    // Where the ordinary values lie: small ones (sizes, positions), and optionally a medium range
    // (percentages, angles) for one draw in eight.
    struct Spread {
        int32_t smallLow;
        int32_t smallCount;
        int32_t mediumLow = 0;
        int32_t mediumCount = 0;
    };

    explicit ArbitraryArguments(uint64_t seed) : state_(seed) {}

    uint64_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    // A number in [0, n).
    int32_t Below(int32_t n) { return static_cast<int32_t>((Next() >> 33) % static_cast<uint64_t>(n)); }

    // Mostly ordinary values with the occasional extreme one: one draw in eight any 32-bit
    // value, one in eight INT32_MAX or INT32_MIN.
    int32_t Value(const Spread& spread)
    {
        const uint64_t r = Next();
        const uint64_t high = r >> 32;
        switch (r & 7) {
        case 0: return static_cast<int32_t>(static_cast<uint32_t>(high));
        case 1: return (r & 8) ? INT32_MAX : INT32_MIN;
        case 2:
            if (spread.mediumCount > 0)
                return static_cast<int32_t>(high % static_cast<uint64_t>(spread.mediumCount)) + spread.mediumLow;
            [[fallthrough]];
        default: return static_cast<int32_t>(high % static_cast<uint64_t>(spread.smallCount)) + spread.smallLow;
        }
    }

private:
    uint64_t state_;
};
