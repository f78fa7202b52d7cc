#include "graphics/image_env.h"

#include "graphics/image.h"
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
    switch (ScreenFormat()) {
    case 15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 24: return (r << 16) | (g << 8) | b;
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default: return 0;
    }
}

int32_t ScreenFormat()
{
    return 16;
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
    (void)surface;
    (void)key;
}

CGraphics* MakeGraphics(CImage* image)
{
    (void)image;
    return nullptr;
}

void DeleteGraphics(CGraphics* graphics)
{
    (void)graphics;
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
        Log(owner, channel, format, value);
#else
    (void)owner;
    (void)channel;
    (void)value;
    (void)text;
#endif
}

}  // namespace image_env
