/*
 * Passes the image code's requests on to the display, the pixel format code, the engine control
 * and the log, so that callers need none of their headers. The cache calls go from the owner to
 * its context and on to the context's cache, and do nothing when a link is missing. FrameFormat
 * answers from the owner's frame surface and falls back to the screen's format.
 */
#include "graphics/image_env.h"

#include <new>

#include "core/log.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "graphics/pixel_format.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"

namespace image_env {

namespace {

// The engine context's image cache, once the context holds one.
template <typename Context>
CImageCache* CacheOf(Context* context)
{
    // Tested at compile time: a context type without an imageCache member yields no cache instead
    // of an error.
    if constexpr (requires { context->imageCache; })
        return context != nullptr ? &context->imageCache : nullptr;
    else
        return nullptr;
}

CImageCache* CacheOfOwner(CEngineControl* owner)
{
    return owner != nullptr ? CacheOf(owner->GetContext()) : nullptr;
}

}  // namespace

uint32_t PackRgb(uint32_t r, uint32_t g, uint32_t b)
{
    // Only the low 8 bits of each channel count, so 256 packs like 0.
    return PackScreenRgb(static_cast<int>(r & 255), static_cast<int>(g & 255), static_cast<int>(b & 255));
}

int32_t ScreenFormat()
{
    return GetScreenColorDepth();
}

bool FrameFormat(CEngineControl* owner, int32_t* bitsPerPixel, int32_t* formatNumber)
{
    if (owner == nullptr)
        return false;
    if (const Surface* frame = owner->GetDisplay()->GetFrameSurface();
        frame != nullptr && frame->bitsPerPixel != 0) {
        *bitsPerPixel = owner->GetDisplay()->GetBitsPerPixel();
        *formatNumber = frame->formatNumber;
        return true;
    }
    // Before the display has a frame buffer, images take the screen's format.
    const int32_t format = ScreenFormat();
    PixelFormat pf;
    pf.Init(format);
    *bitsPerPixel = static_cast<int32_t>(pf.bytesPerPixel * 8);
    *formatNumber = format;
    return true;
}

void ApplyColorKey(Surface& surface, uint32_t key)
{
    SetColorKey(surface, key);
}

CGraphics* MakeGraphics(CImage* image)
{
    // Null when memory runs out, as the allocation does not throw.
    return new (std::nothrow) CGraphics(image);
}

void DeleteGraphics(CGraphics* graphics)
{
    delete graphics;
}

void CacheTouch(CEngineControl* owner, CImage* image)
{
    if (CImageCache* cache = CacheOfOwner(owner))
        cache->Touch(image);
}

void CacheRemove(CEngineControl* owner, CImage* image)
{
    if (CImageCache* cache = CacheOfOwner(owner))
        cache->Remove(image);
}

void Fail(CEngineControl* owner, const char* reason)
{
    if (owner != nullptr)
        owner->Fail(reason);
}

void LogText(const void* owner, int channel, const char* format, int64_t value, const char* text)
{
    // A given text wins and value is ignored; otherwise value is cut to 32 bits.
    if (text != nullptr)
        Log(owner, channel, format, text);
    else
        Log(owner, channel, format, static_cast<int32_t>(value));
}

}  // namespace image_env
