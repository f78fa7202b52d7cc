/*
 * Produces pseudo-random numbers from a 624-word state: a whole block is regenerated in place when
 * used up, then one word is tempered per draw.
 */
#include "core/random.h"

void MersenneTwister::Seed(uint32_t seed)
{
    state_[0] = seed;
    for (int i = 1; i < kStateSize; ++i)
        state_[i] = state_[i - 1] * 69069u;
    // Marks the block as used up, so the next draw regenerates first.
    index_ = kStateSize;
}

void MersenneTwister::Regenerate()
{
    static constexpr uint32_t kMatrix[2] = {0, 0x9908B0DF};
    constexpr int kShift = 397;
    for (int k = 0; k < kStateSize; ++k) {
        const uint32_t next = state_[(k + 1) % kStateSize];
        const uint32_t y = (state_[k] & 0x80000000u) | (next & 0x7FFFFFFFu);
        // From k = 227 on, the index wraps to words already regenerated in this pass, so the order
        // matters.
        state_[k] = state_[(k + kShift) % kStateSize] ^ (y >> 1) ^ kMatrix[y & 1];
    }
    index_ = 0;
}

uint32_t MersenneTwister::Next()
{
    if (index_ >= kStateSize) {
        if (index_ == kStateSize + 1)
            Seed(kDefaultSeed);
        Regenerate();
    }
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y & 0xFFFF;
}
