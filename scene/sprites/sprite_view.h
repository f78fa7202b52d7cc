// What sprite and system-font drawing read of the playback's drawing state, gathered in one
// place: where the level view lies, the drawing bounds, the target, the exclusion rectangle
// and the blend state.
#pragma once

#include <cstdint>

class CGraphics;
class SceneContext;

// The exclusion rectangle; all zero when there is none or it is suspended.
struct ExclusionBox {
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

struct SpriteView {
    static SpriteView Of(SceneContext& scene);

    bool world = false;  // the world flag of the command being played
    int32_t boundsLeft = 0;
    int32_t boundsTop = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t borderLeft = 0;
    int32_t borderTop = 0;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    ExclusionBox exclusion;
    bool blendOn = false;
    const int16_t* weights = nullptr;
};

// Narrows the rectangle by the clip rectangle and the drawing bounds and sets it as the
// graphics' clip; true when at least 1 x 1 remains.
bool ClipPiece(CGraphics& graphics, SceneContext& scene, int32_t x, int32_t y, int32_t w, int32_t h);

// Whether sprites are drawn through the blend weights.
bool SpriteBlendOn(SceneContext& scene);
