// PNG reader on arbitrary bytes: any outcome but a crash, a leak or undefined behaviour is fine.
#include <cstddef>
#include <cstdint>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length picks the screen depth and the key flag, so seeds stay plain PNG files.
    SetScreenColorDepth(size & 1 ? 24 : 16);
    CImage image;
    PngDecoder decoder;
    decoder.Decode(image, {data, size}, (size & 2) != 0);
    return 0;
}
