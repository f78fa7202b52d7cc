#pragma once

// What the script runtime reads of the level: tile size, map width, view and camera. One place
// to read them, so that culling, deco sprites and new objects agree.

#include <cstdint>

class SceneContext;

struct LevelView {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t mapWidthTiles = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t cameraX = 0;
    int32_t cameraY = 0;
    // The level is shown: deco sprites draw only then.
    bool shown = false;
    bool hasMap = false;
};

LevelView GetLevelView(const SceneContext& scene);
// Something was drawn on the level in this frame.
void MarkLevelDrawn(SceneContext& scene);
// The background buffer follows the camera after a redraw request of this tick.
void UpdateBackgroundAfterTick(SceneContext& scene);

// The x of a view (or of a thing drawn) with parallax p (1024 = moves with the camera): the
// camera seen from the middle of the map, scaled by p / 1024. 64-bit products; arithmetic shifts.
inline int32_t ParallaxCameraX(int32_t cameraX, int32_t p, int32_t mapWidthTiles, int32_t tileWidth,
                               int32_t viewWidth)
{
    if (p == 1024)
        return cameraX;
    const int64_t origin = ((int64_t{mapWidthTiles} * tileWidth) >> 1) - (viewWidth >> 1);
    return static_cast<int32_t>(origin + (((int64_t{cameraX} - origin) * p) >> 10));
}

inline int32_t ParallaxCameraX(const LevelView& view, int32_t p)
{
    return ParallaxCameraX(view.cameraX, p, view.mapWidthTiles, view.tileWidth, view.viewWidth);
}
