/*
 * Rejects an unusable format or size first, then creates the image and clears its colour key
 * before handing it over.
 */
#include "graphics/screen_image.h"

#include <memory>

#include "graphics/image.h"
#include "graphics/pixel_format.h"

CImage* CreateScreenImage(GraphicsServices* services, int32_t width, int32_t height,
                          int32_t formatNumber)
{
    PixelFormat format;
    format.Init(formatNumber);
    if (format.bytesPerPixel == 0 || width < 1 || height < 1)
        return nullptr;
    // Held by unique_ptr so that a failed Create frees it; release passes ownership to the caller.
    auto image = std::make_unique<CImage>(services, 0);
    if (!image->Create(width, height, false, static_cast<int32_t>(format.bytesPerPixel * 8),
                       formatNumber))
        return nullptr;
    Surface* surface = image->GetSurface();
    surface->hasColorKey = 0;
    surface->colorKey = 0;
    return image.release();
}
