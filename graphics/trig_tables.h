#pragma once

#include <cstdint>
#include <vector>

// The 16.16 fixed-point tables that drawing reads instead of calling trigonometric functions:
// the sine at steps of 0.00875 radians (about half a degree; 720 entries make one turn) and the
// arcsine of i / 360. Their entries must be the same on every build, so they are formed in
// single precision exactly as stored packages expect; never build this file with fast-math.
constexpr int kSineTableSize = 900;
constexpr int kArcsineTableSize = 361;

std::vector<int32_t> MakeSineTable();
std::vector<int32_t> MakeArcsineTable();
