#include "scene/text/text_renderer.h"

CWinCETextRenderer::CWinCETextRenderer(CEngineControl* owner, int32_t bitsPerPixel, int32_t frameWidth,
                                       int32_t frameHeight, bool highResolution)
    : owner_(owner), bitsPerPixel_(bitsPerPixel), width_(frameWidth), height_(frameHeight),
      highResolution_(highResolution)
{
}
