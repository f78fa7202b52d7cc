#include "graphics/image_env.h"

#include <new>

#include "graphics/blit.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "graphics/pixel_format.h"

#if __has_include("core/log.h")
#include "core/log.h"
#define IMAGE_ENV_HAS_LOG 1
#endif

namespace image_env {

namespace {
thread_local const char* lastMessage = "";
}

uint32_t PackRgb(uint32_t r, uint32_t g, uint32_t b)
{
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
    return new (std::nothrow) CGraphics(image);
}

void DeleteGraphics(CGraphics* graphics)
{
    delete graphics;
}

void CacheTouch(CEngineControl* owner, CImage* image)
{
    (void)owner;
    (void)image;
}

void CacheRemove(CEngineControl* owner, CImage* image)
{
    (void)owner;
    (void)image;
}

void RequestQuit(CEngineControl* owner)
{
    (void)owner;
}

const char* LastMessage()
{
    return lastMessage;
}

void ClearLastMessage()
{
    lastMessage = "";
}

void LogText(const void* owner, int channel, const char* format, int64_t value, const char* text)
{
    lastMessage = format;
#ifdef IMAGE_ENV_HAS_LOG
    if (text != nullptr)
        Log(owner, channel, format, text);
    else
        Log(owner, channel, format, static_cast<int32_t>(value));
#else
    (void)owner;
    (void)channel;
    (void)value;
    (void)text;
#endif
}

}  // namespace image_env
