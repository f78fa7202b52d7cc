#include "scene/text/text_renderer.h"

CWinCETextRenderer::CWinCETextRenderer(EngineServices* services, int32_t bitsPerPixel, int32_t frameWidth,
                                       int32_t frameHeight, bool highResolution)
    : services_(services), bitsPerPixel_(bitsPerPixel), width_(frameWidth), height_(frameHeight),
      highResolution_(highResolution)
{
}
