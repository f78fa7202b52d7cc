#include "script/level_view.h"

#include "scene/scene_context.h"

LevelView GetLevelView(const SceneContext& scene)
{
    const LevelState& level = scene.map;
    LevelView view;
    view.tileWidth = level.tileWidth;
    view.tileHeight = level.tileHeight;
    view.mapWidthTiles = level.mapWidth;
    view.viewWidth = level.viewWidth;
    view.viewHeight = level.viewHeight;
    view.cameraX = level.cameraX;
    view.cameraY = level.cameraY;
    view.shown = scene.run.levelDrawable;
    view.hasMap = !scene.levelFlags.noMap && view.tileWidth > 0;
    return view;
}

void MarkLevelDrawn(SceneContext& scene)
{
    scene.map.objectsDrawn = true;
}

void UpdateBackgroundAfterTick(SceneContext& scene)
{
    // A cell, tile set or camera jump of this frame shows in this frame's picture, not only when
    // the camera next scrolls over it.
    if (scene.levelFlags.noMap || !scene.background.forceRedraw)
        return;
    scene.map.snapCamera = false;
    scene.backgroundBuffer.Update();
}
