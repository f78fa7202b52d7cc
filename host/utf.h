// UTF-8 <-> UTF-16, the one conversion of the program: the host's desktop text (typed input,
// vCards, the outbox) and the engine's text codecs (core/text_codec.h) both use it. Pure
// computation, so the engine may include it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// What becomes of input that is not well-formed: a byte that starts no valid UTF-8 sequence
// (stray continuation, overlong form, truncated sequence, beyond U+10FFFF), an encoded surrogate,
// and a lone surrogate unit.
enum class BadUnits {
    Keep,     // the byte as the unit of its value (as if Latin-1); surrogates pass through as they are
    Replace,  // U+FFFD
};

void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes, BadUnits bad);
void AppendUtf16AsUtf8(std::string& out, std::u16string_view units, BadUnits bad);
// The byte of bytes where UTF-16 unit `unit` of its conversion starts (the byte of the code
// point that the unit belongs to); bytes.size() for a unit at or past the conversion's end.
size_t Utf8OffsetOfUnit(std::string_view bytes, size_t unit, BadUnits bad);

// Desktop text: bad input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace host
