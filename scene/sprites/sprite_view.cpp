#include "scene/sprites/sprite_view.h"

#include "scene/scene_context.h"

SpriteView SpriteView::Of(SceneContext& scene)
{
    const RenderState& r = scene.render;
    SpriteView v;
    v.world = r.commandWorld;
    v.boundsLeft = r.fullRect.x;
    v.boundsTop = r.fullRect.y;
    // The level's view inside its borders, not the screen size kept in the render state; before
    // any level has set its view up (the first loading screen, a scene without a level) the
    // screen is the view.
    const LevelState& level = scene.map;
    const bool levelView = level.viewWidth > 0 && level.viewHeight > 0;
    v.viewWidth = levelView ? level.viewWidth : r.viewWidth;
    v.viewHeight = levelView ? level.viewHeight : r.viewHeight;
    v.borderLeft = scene.drawList.ViewBorderLeft();
    v.borderTop = scene.drawList.ViewBorderTop();
    v.targetWidth = r.areaWidth;
    v.targetHeight = r.areaHeight;
    if (!r.exclusionSuspended)
        v.exclusion = {r.exclusion.x0, r.exclusion.x1, r.exclusion.y0, r.exclusion.y1};
    v.blendOn = r.blendOn;
    v.weights = r.blendWeights;
    return v;
}

bool SpriteBlendOn(SceneContext& scene)
{
    return scene.render.blendOn;
}
