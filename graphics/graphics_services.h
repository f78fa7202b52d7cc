#pragma once

// What images and the display ask of the engine owner. The owner implements it (through
// EngineServices); graphics code holds it instead of reaching into the platform.

#include <cstdint>

#include "core/owner_services.h"

class CDisplay;
class CImageCache;
class ImageBudget;
struct RenderState;

class GraphicsServices : public OwnerServices {
public:
    virtual CDisplay* GetDisplay() = 0;
    // The running engine's drawing state and image cache; null between runs.
    virtual RenderState* GetRenderState() = 0;
    virtual CImageCache* GetImageCache() = 0;
    // What every image of this owner charges its buffers to; none: images are not counted.
    virtual ImageBudget* GetImageBudget() { return nullptr; }
    // Counts image pixels drawn into the frame statistics, when they are kept.
    virtual void CountImagePixels(int32_t pixels) = 0;
};
