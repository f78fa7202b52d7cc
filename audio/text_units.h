// The small text helpers of the Ogg and ID3 readers. Utf8ToWide is deliberately not the general
// UTF-8 decoder of the core: tag values must come out exactly as the players always showed them.
#pragma once

#include <cstdint>

// Converts NUL-terminated UTF-8 into at most capacity - 1 units and a terminating 0; answers the
// number of units written. A stray continuation byte, or a sequence cut short by the terminator,
// ends the text; a 4-byte lead is read as a 3-byte lead.
int32_t Utf8ToWide(const char* text, char16_t* output, int32_t capacity);

// Upper-cases the ASCII letters a..z in place.
void StrUpperAscii(char* text);
