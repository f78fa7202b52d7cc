#include "script/level_view.h"

#include "scene/scene_context.h"

// The level keeps no map, view or camera yet: no tiles, an empty view at the origin.
LevelView GetLevelView(const SceneContext& scene)
{
    LevelView view;
    view.shown = scene.scene.levelDrawable;
    view.hasMap = !scene.scene.levelNoMap && view.tileWidth > 0;
    return view;
}

void MarkLevelDrawn(SceneContext& /*scene*/) {}

void UpdateBackgroundAfterTick(SceneContext& /*scene*/) {}
