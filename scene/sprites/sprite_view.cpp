#include "scene/sprites/sprite_view.h"

#include "graphics/graphics.h"
#include "scene/scene_context.h"

SpriteView SpriteView::Of(SceneContext& scene)
{
    const RenderState& r = scene.render;
    SpriteView v;
    v.world = r.commandWorld;
    v.boundsLeft = r.boundsLeft;
    v.boundsTop = r.boundsTop;
    v.viewWidth = r.viewWidth;
    v.viewHeight = r.viewHeight;
    v.borderLeft = r.borderLeft;
    v.borderTop = r.borderTop;
    v.targetWidth = r.targetWidth;
    v.targetHeight = r.targetHeight;
    if (!r.exclusionSuspended)
        v.exclusion = {r.exclusionRect[0], r.exclusionRect[1], r.exclusionRect[2], r.exclusionRect[3]};
    v.blendOn = r.blendOn;
    v.weights = r.blendWeights;
    return v;
}

bool ClipPiece(CGraphics& graphics, SceneContext& scene, int32_t x, int32_t y, int32_t w, int32_t h)
{
    const RenderState& r = scene.render;
    int64_t cx = x, cy = y, cw = w, ch = h;
    auto narrow = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        if (x0 > cx) {
            cw -= x0 - cx;
            cx = x0;
        }
        if (y0 > cy) {
            ch -= y0 - cy;
            cy = y0;
        }
        if (cx + cw > x1)
            cw = x1 - cx;
        if (cy + ch > y1)
            ch = y1 - cy;
    };
    const int32_t* c = r.clipRect;
    if (c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0)
        narrow(c[0], c[1], c[2], c[3]);
    narrow(r.boundsLeft, r.boundsTop, r.boundsRight, r.boundsBottom);
    auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    graphics.SetClip(clamp32(cx), clamp32(cy), clamp32(cw), clamp32(ch));
    return cw >= 1 && ch >= 1;
}

bool SpriteBlendOn(SceneContext& scene)
{
    return scene.render.blendOn;
}
