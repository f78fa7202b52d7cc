/*
 * Places a still picture on the level: Draw shifts it for parallax, drops it when its box is
 * outside the view, and otherwise records blending, light and sprite into the scene's draw list.
 */
#include "script/deco_sprite.h"

#include "scene/scene_context.h"
#include "script/level_view.h"

CDecoSprite::CDecoSprite(SceneContext& scene, int32_t left, int32_t right, int32_t top,
                         int32_t bottom, int32_t x, int32_t y, int32_t sprite, int32_t key)
    : left(static_cast<int16_t>(left)),
      right(static_cast<int16_t>(right)),
      top(static_cast<int16_t>(top)),
      bottom(static_cast<int16_t>(bottom)),
      x(static_cast<int16_t>(x)),
      y(static_cast<int16_t>(y)),
      sprite(static_cast<int16_t>(sprite)),
      key(key),
      scene_(scene)
{
}

void CDecoSprite::Draw()
{
    const LevelView view = GetLevelView(scene_);
    if (!view.shown)
        return;
    int64_t drawX = x;
    int64_t boxLeft = left;
    int64_t boxRight = right;
    // With x 500, camera 300 and a parallax camera of 500, drawX is 300 and the screen x below is
    // 0. The box shifts by the same amount, so culling matches the picture; y has no parallax.
    if (parallax != 1024) {
        drawX = int64_t{x} - ParallaxCameraX(view, parallax) + view.cameraX;
        boxLeft += drawX - x;
        boxRight += drawX - x;
    }
    // A box that just touches the view's edge still counts as inside.
    if (boxLeft > int64_t{view.cameraX} + view.viewWidth || top > int64_t{view.cameraY} + view.viewHeight ||
        boxRight < view.cameraX || bottom < view.cameraY)
        return;
    CDrawList& list = scene_.drawList;
    list.RecordChannelTransform(blendWeights[0], blendWeights[1], 0);
    list.RecordChannelTransform(blendWeights[2], blendWeights[3], 1);
    list.RecordChannelTransform(blendWeights[4], blendWeights[5], 2);
    list.RecordAlpha(lightValue);
    list.RecordSprite(0, sprite, static_cast<int32_t>(drawX - view.cameraX), y - view.cameraY);
    MarkLevelDrawn(scene_);
}
