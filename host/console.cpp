#include "host/console.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

// The length of the valid UTF-8 sequence at text[at] of a printable character (not a C1
// control), or 0.
size_t PrintableSequence(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3fu);
    }
    // Overlong forms, UTF-16 surrogates, past U+10FFFF, and the C1 controls.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code <= 0x9f)
        return 0;
    return length;
}

}  // namespace

std::string ConsoleSafeText(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<uint8_t>(text[at]);
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
            safe.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        if (const size_t length = c >= 0x80 ? PrintableSequence(text, at) : 0) {
            safe.append(text.substr(at, length));
            at += length;
            continue;
        }
        safe += {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
        ++at;
    }
    return safe;
}

void WriteConsoleLine(std::string_view line)
{
    std::string text = ConsoleSafeText(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace host
