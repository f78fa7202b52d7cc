// What the image code needs of the rest of the engine (screen format, colour keys, logging, the
// image cache, drawing contexts, quitting), gathered in one place.
#pragma once

#include <cstdint>

#include "graphics/surface.h"

class CEngineControl;
class CGraphics;
class CImage;

namespace image_env {

// The screen's native pixel for 8-bit red, green and blue.
uint32_t PackRgb(uint32_t r, uint32_t g, uint32_t b);

// Pink (255, 0, 255) in the screen's format: every new image's colour key.
inline uint32_t PinkKey() { return PackRgb(255, 0, 255); }

// The screen's pixel format number (15, 16 or 24).
int32_t ScreenFormat();

// Bits per pixel and format number of the owner's frame surface; false without an owner.
bool FrameFormat(CEngineControl* owner, int32_t* bitsPerPixel, int32_t* formatNumber);

// Switches a surface's colour key on when some pixel has the key colour.
void ApplyColorKey(Surface& surface, uint32_t key);

CGraphics* MakeGraphics(CImage* image);
void DeleteGraphics(CGraphics* graphics);

void CacheTouch(CEngineControl* owner, CImage* image);
void CacheRemove(CEngineControl* owner, CImage* image);

// An error that ends the program: kept for the exit message, then the engine quits.
void Fail(CEngineControl* owner, const char* reason);

void LogText(const void* owner, int channel, const char* format, int64_t value, const char* text);

inline void LogLine(const void* owner, int channel, const char* format)
{
    LogText(owner, channel, format, 0, nullptr);
}
inline void LogInt(const void* owner, int channel, const char* format, int64_t value)
{
    LogText(owner, channel, format, value, nullptr);
}
inline void LogStr(const void* owner, int channel, const char* format, const char* text)
{
    LogText(owner, channel, format, 0, text);
}

}  // namespace image_env
