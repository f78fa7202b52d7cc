// ID3v2 tags from the first chunk of a radio stream.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "audio/id3_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    Id3TagInfo tag;
    (void)Id3ReadTag(data, static_cast<int32_t>(size), &tag);
    // The text decoder alone, with a small capacity as well.
    char16_t small[3];
    (void)Id3DecodeText(data, static_cast<int32_t>(size), small, 3);
    return 0;
}
