/*
 * Checks the script's 32-bit integer operations at the edges where plain C++ arithmetic would
 * overflow, trap or be undefined, and the stepwise integer square root.
 */
#include "script/commands/arithmetic_ops.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace script_ops;

TEST(ScriptArithmetic, WrapsAndNeverTraps)
{
    // The results are computed while the array is built, so a trap would end the test before the
    // loop. Mul(0x10000, 0x10001) is 0x100010000, of which the low 32 bits, 0x10000, remain; a
    // shift count of 0x101 acts as 1.
    const struct {
        const char* what;
        int32_t got;
        int32_t want;
    } cases[] = {
        {"add wraps", Add(INT_MAX, 1), INT_MIN},
        {"sub wraps", Sub(INT_MIN, 1), INT_MAX},
        {"mul wraps", Mul(INT_MIN, -1), INT_MIN},
        {"mul keeps the low bits", Mul(0x10000, 0x10001), 0x10000},
        {"div truncates", Div(-7, 2), -3},
        {"div INT_MIN by -1", Div(INT_MIN, -1), INT_MIN},
        {"mod takes the sign of the dividend", Mod(-7, 2), -1},
        {"mod INT_MIN by -1", Mod(INT_MIN, -1), 0},
        {"abs of INT_MIN", Abs(INT_MIN), INT_MIN},
        {"abs of 0", Abs(0), 0},
        {"abs of -5", Abs(-5), 5},
        {"shl by 31", Shl(1, 31), INT_MIN},
        {"shl by 32", Shl(-1, 32), 0},
        {"shl by 40", Shl(1, 40), 0},
        {"shl uses the low byte", Shl(1, 0x101), 2},
        {"sar by 40", Sar(-5, 40), -1},
        {"sar by 32 of a positive value", Sar(5, 32), 0},
        {"shr by 28", Shr(-1, 28), 15},
        {"shr by 32", Shr(-1, 32), 0},
        {"btst gives the bit's value", Btst(12, 3), 8},
        {"btst beyond the word", Btst(-1, 40), 0},
        {"btst bit 31", Btst(INT_MIN, 31), INT_MIN},
        {"bset b = 2 ORs 2 into place", Bset(0, 1, 2), 4},
        {"bset b = 0 clears", Bset(0xF, 2, 0), 0xB},
        {"bset into bit 31", Bset(0, 31, 1), INT_MIN},
        {"bset beyond the word", Bset(5, 40, 1), 5},
        {"bclr beyond the word", Bset(5, 40, 0), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ScriptArithmetic, IsqrtByNewtonSteps)
{
    // The guess starts at half the value, which is the answer for a count of 0 or less. Each step
    // averages the guess g with value / g: 10000 goes 5000, 2501, 1252, 629, 322, 176. For 0 and 1
    // that half is 0, which cannot be a divisor, yet the result is 1. Negative values give 0.
    const struct {
        int32_t value;
        int32_t count;
        int32_t want;
    } cases[] = {
        {0, 5, 1},
        {1, 5, 1},
        {100, 3, 10},
        {10000, 5, 176},
        {10000, 10, 100},
        {10000, 0, 5000},
        {2, 9, 1},
        {INT_MAX, 40, 46340},
        {-1, 5, 0},
        {-100, 5, 0},
        {INT_MIN, 5, 0},
        {50, -3, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Isqrt(c.value, c.count), c.want) << c.value << " in " << c.count << " steps";
}

}  // namespace
