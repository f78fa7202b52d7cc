// BMP reader on arbitrary bytes, with and without the pink key (picked by the length).
#include <cstddef>
#include <cstdint>

#include "graphics/bmp_reader.h"
#include "graphics/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImage image;
    DecodeWindowsBmp(image, {data, size}, (size & 1) != 0);
    return 0;
}
