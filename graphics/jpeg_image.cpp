/*
 * Turns JPEG bytes in memory into a picture that matches the current screen depth, with the host
 * decoder writing straight into the image's own surface.
 */
#include "graphics/jpeg_image.h"

#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/pixel_format.h"
#include "host/jpeg.h"

bool DecodeJpeg(CImage& image, std::span<const uint8_t> data)
{
    // Freed before anything can fail, so the early returns below leave no old picture behind.
    image.Free();
    host::JpegDecoder decoder;
    if (!decoder.Open(data.data(), data.size()))
        return false;
    const int32_t width = decoder.Width();
    const int32_t height = decoder.Height();
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return false;
    const int32_t format = GetScreenColorDepth();
    host::JpegLayout layout;
    switch (format) {
    case 15: layout = host::JpegLayout::Rgb555; break;
    case 16: layout = host::JpegLayout::Rgb565; break;
    case 24: layout = host::JpegLayout::Xrgb8888; break;
    default: return false;
    }
    PixelFormat pf;
    pf.Init(format);
    if (!image.CreateForDecoder(width, height, static_cast<int32_t>(pf.bytesPerPixel * 8), format))
        return false;
    Surface& s = image.RawSurface();
    // The surface already exists here, so a failed decode has to free it to hand back an empty
    // image.
    if (!decoder.Decode(layout, s.pixels, s.pitch)) {
        image.Free();
        return false;
    }
    return true;
}
