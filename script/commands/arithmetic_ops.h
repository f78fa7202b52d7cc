#pragma once

// The arithmetic of the command scripts: 32-bit two's complement that wraps, shifts by the low
// byte of the count, and divisions that never trap. Shared by the commands and their tests.

#include <cstdint>

namespace script_ops {

constexpr int32_t Add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t Sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t Mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// b must not be 0; INT_MIN / -1 wraps to INT_MIN.
constexpr int32_t Div(int32_t a, int32_t b)
{
    return b == -1 ? Sub(0, a) : a / b;
}

// b must not be 0; the remainder takes the sign of a.
constexpr int32_t Mod(int32_t a, int32_t b)
{
    return b == -1 ? 0 : a % b;
}

constexpr int32_t Abs(int32_t v)
{
    return v >= 1 ? v : Sub(0, v);
}

constexpr int32_t Shl(int32_t v, int32_t n)
{
    n &= 255;
    return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << n);
}

constexpr int32_t Sar(int32_t v, int32_t n)
{
    n &= 255;
    return v >> (n >= 32 ? 31 : n);
}

constexpr int32_t Shr(int32_t v, int32_t n)
{
    n &= 255;
    return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) >> n);
}

// The bit's value, not 0 or 1.
constexpr int32_t Btst(int32_t v, int32_t n)
{
    return v & Shl(1, n);
}

// b nonzero ORs b shifted into place; b = 0 clears the bit.
constexpr int32_t Bset(int32_t v, int32_t n, int32_t b)
{
    return b != 0 ? (v | Shl(b, n)) : (v & ~Shl(1, n));
}

// Newton steps from value / 2. Values 0 and 1 give 1; a negative value has no root and gives 0.
constexpr int32_t Isqrt(int32_t value, int32_t count)
{
    if (value < 0)
        return 0;
    int64_t g = value >> 1;
    if (g == 0)
        return 1;
    for (int32_t i = 0; i < count && g != 0; ++i)
        g = (g + value / g) >> 1;
    return static_cast<int32_t>(g);
}

}  // namespace script_ops
