#pragma once

// MersenneTwister: MT19937 seeded by the multiplier 69069 (its first published form), handing
// out the low 16 bits of each tempered word. An unseeded generator seeds itself with 4357 on
// its first draw.

#include <cstdint>

class MersenneTwister {
public:
    static constexpr int kStateSize = 624;
    static constexpr uint32_t kDefaultSeed = 4357;

    MersenneTwister() = default;

    void Seed(uint32_t seed);
    // 0 to 65535.
    uint32_t Next();

private:
    void Regenerate();

    uint32_t state_[kStateSize] = {};
    int32_t index_ = kStateSize + 1;  // never seeded
};
