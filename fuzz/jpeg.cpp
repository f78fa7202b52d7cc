// JPEG pictures through the image loader: any outcome but a crash, a leak, undefined behaviour
// or an allocation far beyond what the bytes can carry is fine.
#include <cstddef>
#include <cstdint>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length picks the screen depth, so seeds stay plain JPEG files.
    static const int depths[] = {16, 15, 24};
    SetScreenColorDepth(depths[size % 3]);
    CImage image;
    DecodeJpeg(image, {data, size});
    return 0;
}
