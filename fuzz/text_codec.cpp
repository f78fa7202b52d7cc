// The text codecs: UTF-8 <-> UTF-16 under both rules for bad input, Base64 and HTML character
// references, from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/string16.h"
#include "core/string8.h"
#include "core/text_codec.h"
#include "host/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto n = static_cast<int32_t>(size);

    // Desktop text: whatever comes in, what goes out is well-formed and converts back unchanged.
    const std::u16string wide = host::Utf8ToUtf16(bytes);
    const std::string utf8 = host::Utf16ToUtf8(wide);
    if (host::Utf8ToUtf16(utf8) != wide)
        std::abort();

    // The engine's rule keeps every byte: each bad byte is one unit, so there are never more
    // units than bytes.
    CString16 engineWide;
    AppendUtf8AsUtf16(engineWide, bytes.data(), n);
    if (engineWide.GetLength() > n)
        std::abort();
    CString8 back;
    AppendUtf16AsUtf8(back, engineWide.GetData(), engineWide.GetLength());

    // The input as UTF-16 units (two bytes each), lone surrogates included.
    CString16 units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.AppendChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    CString8 fromUnits;
    AppendUtf16AsUtf8(fromUnits, units.GetData(), units.GetLength());
    DecodeHtmlEntities(units);

    // Base64 gives back every byte, zero bytes included.
    CString8 raw;
    raw.AssignBytes(data, n);
    const CString8 decoded = Base64Decode(Base64Encode(raw));
    if (decoded.GetLength() != n || (n > 0 && std::memcmp(decoded.GetData(), data, size) != 0))
        std::abort();
    Base64Decode(raw);
    return 0;
}
