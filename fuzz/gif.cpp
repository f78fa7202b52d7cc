// GIF reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "graphics/gif_reader.h"
#include "graphics/image.h"

// Each run decodes into its own image and reader, and checks nothing afterwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CImage image;
    CGifFile gif;
    gif.Decode(image, {data, size});
    return 0;
}
