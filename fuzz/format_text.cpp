// Formatted text with the format string from the input, as scripts will supply formats: the
// first bytes give the arguments' kinds and values, the rest is the format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/format_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    static const char16_t wide[] = u"wide \u00e9 text";
    const std::string text(reinterpret_cast<const char*>(data), size > 16 ? 16 : size);
    FormatArg args[4];
    for (int k = 0; k < 4; ++k) {
        const uint8_t b = data[k];
        switch (b % 5) {
        case 0: args[k] = ToFormatArg(static_cast<int32_t>(b * 0x01010101u)); break;
        case 1: args[k] = ToFormatArg(static_cast<int64_t>(-1) << (b % 64)); break;
        case 2: args[k] = ToFormatArg(static_cast<uint32_t>(b) << 24); break;
        case 3: args[k] = ToFormatArg(std::string_view(text)); break;
        default: args[k] = ToFormatArg(wide); break;
        }
    }
    const size_t argCount = data[0] % 5;
    // The format, zero-terminated, in both widths.
    std::string format(reinterpret_cast<const char*>(data + 4), size - 4);
    format = format.c_str();
    std::u16string format16(format.begin(), format.end());
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{600}}) {
        std::vector<char> out(capacity + 1);
        FormatTextArgs(capacity ? out.data() : nullptr, capacity, format.c_str(), args, argCount);
        std::vector<char16_t> out16(capacity + 1);
        FormatTextWideArgs(capacity ? out16.data() : nullptr, capacity, format16.c_str(), args, argCount);
    }
    return 0;
}
