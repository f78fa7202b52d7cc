#pragma once

// The small integer helpers of the engine's arithmetic, written once.

#include <concepts>
#include <cstdint>
#include <type_traits>

// The low 32 bits of v as a signed value: the 32-bit wrap-around of the scripts' arithmetic,
// without signed overflow.
constexpr int32_t Wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// a / b rounded toward negative infinity, in the type of a (b != 0; the caller guards the type's
// minimum by -1).
template <std::signed_integral T>
constexpr T FloorDiv(T a, std::type_identity_t<T> b)
{
    const T q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
