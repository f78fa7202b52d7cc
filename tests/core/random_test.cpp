/*
 * Compares MersenneTwister with known draws and checks that its sequence depends on the seed
 * alone. An object that was never seeded must match one seeded with 4357, and seed 0 must give
 * zeros throughout.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The generator is taken by reference, so a second call would continue the sequence, not repeat
// it.
std::vector<uint32_t> Draws(MersenneTwister& mt, int n)
{
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(mt.Next());
    return v;
}

TEST(MersenneTwister, FirstDrawsOfKnownSeeds)
{
    struct Case {
        bool seeded;
        uint32_t seed;
        std::vector<uint32_t> first;
    };
    const Case cases[] = {
        {false, 0, {35573, 29826, 38283}},
        {true, 4357, {35573, 29826, 38283}},
        {true, 1, {2182, 22266, 61103}},
        {true, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        MersenneTwister mt;
        if (c.seeded)
            mt.Seed(c.seed);
        EXPECT_EQ(Draws(mt, 3), c.first) << c.seed;
    }
}

TEST(MersenneTwister, RegenerationAndReseeding)
{
    MersenneTwister unseeded;
    MersenneTwister seeded;
    seeded.Seed(4357);
    // Across several regenerations of the state the two stay equal and within 16 bits.
    for (int i = 0; i < 3 * MersenneTwister::kStateSize + 5; ++i) {
        const uint32_t a = unseeded.Next();
        ASSERT_EQ(a, seeded.Next()) << i;
        ASSERT_LE(a, 65535u);
    }
    MersenneTwister zero;
    zero.Seed(0);
    for (uint32_t v : Draws(zero, 2000))
        ASSERT_EQ(v, 0u);
    // Seeding must discard the thousands of draws' worth of state, so that the result equals that
    // of a new object with seed 1.
    seeded.Seed(1);
    EXPECT_EQ(Draws(seeded, 3), (std::vector<uint32_t>{2182, 22266, 61103}));
}

}  // namespace
