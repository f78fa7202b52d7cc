#pragma once

// The engine's printf-style formatters: integers and texts, no floating point.
//
// Arguments are typed: each one is captured as a FormatArg, so 64-bit values print whole and a
// text argument carries its own kind. Conversions: %c %d %i %u %x %X %s %%, with the flags
// "-", "+", " ", "0" and a width; a precision is read and ignored, and length modifiers
// (h l L q j z t) are skipped. Any other conversion letter is written as literal text and takes
// no argument. A format that ends inside a conversion ends the output.
//
// Numbers narrower than 64 bits are read as 32-bit values, so "%u" of -1 gives 4294967295 and
// "%x" of -1 gives ffffffff. A missing argument counts as 0 (or as an empty text); a number given
// to "%s" prints in decimal and a text given to a numeric conversion prints as text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct FormatArg {
    enum class Kind : uint8_t { None, Signed, Unsigned, Text8, Text16 };

    static constexpr size_t kUnknownLength = static_cast<size_t>(-1);

    Kind kind = Kind::None;
    bool wide = false;  // a 64-bit number
    union {
        int64_t i;
        uint64_t u;
        const char* text8;
        const char16_t* text16;
    };
    size_t length = kUnknownLength;  // text length, or kUnknownLength for zero-terminated

    constexpr FormatArg() : i(0) {}
};

inline FormatArg ToFormatArg(const char* text)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Text8;
    a.text8 = text;
    return a;
}

inline FormatArg ToFormatArg(const char16_t* text)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Text16;
    a.text16 = text;
    return a;
}

inline FormatArg ToFormatArg(std::string_view text)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Text8;
    a.text8 = text.data();
    a.length = text.size();
    return a;
}

inline FormatArg ToFormatArg(const std::string& text)
{
    return ToFormatArg(std::string_view(text));
}

inline FormatArg ToFormatArg(std::u16string_view text)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Text16;
    a.text16 = text.data();
    a.length = text.size();
    return a;
}

inline FormatArg ToFormatArg(const std::u16string& text)
{
    return ToFormatArg(std::u16string_view(text));
}

inline FormatArg ToFormatArg(std::nullptr_t)
{
    return ToFormatArg(static_cast<const char*>(nullptr));
}

template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
inline FormatArg ToFormatArg(T value)
{
    FormatArg a;
    if constexpr (std::is_enum_v<T>) {
        return ToFormatArg(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = FormatArg::Kind::Signed;
        a.wide = sizeof(T) > 4;
        a.i = static_cast<int64_t>(value);
    } else {
        a.kind = FormatArg::Kind::Unsigned;
        a.wide = sizeof(T) > 4;
        a.u = static_cast<uint64_t>(value);
    }
    return a;
}

// Other pointers print as their address (in decimal or with %x).
template <typename T>
inline FormatArg ToFormatArg(const T* pointer)
{
    FormatArg a;
    a.kind = FormatArg::Kind::Unsigned;
    a.wide = true;
    a.u = reinterpret_cast<uintptr_t>(pointer);
    return a;
}

// The engines of the two formatters. capacity is the room at dest in characters, the
// terminating zero included; the result is the full count, which may exceed it.
int FormatTextArgs(char* dest, size_t capacity, const char* format, const FormatArg* args,
                   size_t argCount);
int FormatTextWideArgs(char16_t* dest, size_t capacity, const char16_t* format,
                       const FormatArg* args, size_t argCount);

namespace formatdetail {
// Gathers the arguments into an array on the stack; one slot more keeps it non-empty.
template <typename... Args>
struct ArgArray {
    FormatArg items[sizeof...(Args) + 1];
    explicit ArgArray(const Args&... args) : items{ToFormatArg(args)..., FormatArg()} {}
};
}  // namespace formatdetail

// Writes the formatted text and a zero after it to dest, or only counts when dest is null.
// Returns the number of characters, not counting the zero. dest must hold the count plus one:
// size it with a counting call first, or use FormatTextBounded.
template <typename... Args>
int FormatText(char* dest, const char* format, const Args&... args)
{
    const formatdetail::ArgArray<Args...> a(args...);
    return FormatTextArgs(dest, dest ? SIZE_MAX : 0, format, a.items, sizeof...(Args));
}

template <typename... Args>
int FormatTextWide(char16_t* dest, const char16_t* format, const Args&... args)
{
    const formatdetail::ArgArray<Args...> a(args...);
    return FormatTextWideArgs(dest, dest ? SIZE_MAX : 0, format, a.items, sizeof...(Args));
}

// Writes at most capacity - 1 characters and a zero (nothing when capacity is 0); returns the
// full count, as FormatText would.
template <typename... Args>
int FormatTextBounded(char* dest, size_t capacity, const char* format, const Args&... args)
{
    const formatdetail::ArgArray<Args...> a(args...);
    return FormatTextArgs(dest, capacity, format, a.items, sizeof...(Args));
}

template <typename... Args>
int FormatTextWideBounded(char16_t* dest, size_t capacity, const char16_t* format,
                          const Args&... args)
{
    const formatdetail::ArgArray<Args...> a(args...);
    return FormatTextWideArgs(dest, capacity, format, a.items, sizeof...(Args));
}
