// Drawing state and sprite natives: the world flag, the drawing colour and colour transform,
// sprites and layered sprite objects, plain and transformed.

#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {

// Keeps the script's drawing state and records its sprites. The world flag and colour live in
// scene->draw, and DrawSprite copies the flag into each record, so changing it affects only
// sprites drawn afterwards. A plain sprite goes straight to the draw list, while layered and
// transformed ones go through the thread's layer walk. Sprite objects supply a first sprite, a
// count and a mask from their fields, read again at each draw.
bool SetWorldCoordinates(CVMThread& t)
{
    const auto [flag] = PopArguments<1>(t);
    if (SceneContext* scene = t.Scene())
        scene->draw.flag = flag;
    return false;
}

bool SetColor(CVMThread& t)
{
    const auto rgb = PopArguments<3>(t);
    if (SceneContext* scene = t.Machine().Scene()) {
        // Each part keeps its low 8 bits: 300 becomes 44 and -1 becomes 255.
        for (size_t c = 0; c < 3; ++c)
            scene->draw.color[c] = static_cast<uint8_t>(rgb[c] & 0xFF);
    }
    return false;
}

// Unlike the colour, this is a draw-list record and not stored state, so it keeps its place
// between the draws recorded before and after it.
bool SetColorTransform(CVMThread& t)
{
    const auto [percent, offset] = PopArguments<2>(t);
    if (SceneContext* scene = t.Machine().Scene())
        scene->drawList.RecordColorTransform(percent, offset);
    return false;
}

// The layer walk of DrawLayeredSprite with one layer and mask 1 is this one record; the
// commonest drawing native goes straight to it.
[[gnu::noinline, gnu::cold]] bool DrawSpriteSingly(CVMThread& t)
{
    // Reached when PopBlock refused, so the arguments are popped again from the start. This relies
    // on a refused PopBlock leaving the stack as it was.
    const auto [sprite, x, y] = PopArguments<3>(t);
    if (SceneContext* scene = t.Scene()) {
        CheckSpriteHeld(*scene, sprite);
        scene->drawList.RecordSprite(scene->draw.flag, sprite, x, y);
    }
    return false;
}

// Records the sprite that RecordSpriteInRoom refused. The refusal must have recorded nothing, or
// the sprite would be drawn twice.
[[gnu::noinline, gnu::cold]] bool DrawSpriteGrowing(CDrawList& list, int32_t world, int32_t sprite,
                                                    int32_t x, int32_t y)
{
    list.RecordSprite(world, sprite, x, y);
    return false;
}

// Its rare paths (a short stack, a full draw list) are tail calls, so that the common one needs
// no stack frame.
bool DrawSprite(CVMThread& t)
{
    // Will point at the popped values in place: top[0] is the sprite, top[1] x and top[2] y.
    // Nothing may push onto the stack before their last use.
    const int32_t* top = nullptr;
    if (!t.PopBlock(3, top)) [[unlikely]]
        return DrawSpriteSingly(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    const int32_t world = scene->draw.flag;
    CheckSpriteHeld(*scene, top[0]);
    if (!scene->drawList.RecordSpriteInRoom(world, top[0], top[1], top[2])) [[unlikely]]
        return DrawSpriteGrowing(scene->drawList, world, top[0], top[1], top[2]);
    return false;
}

bool DrawSpriteObject(CVMThread& t)
{
    const auto [object, x, y] = PopArguments<3>(t);
    const int32_t first = Field(t, object, kFieldSpriteFirst);
    const int32_t count = Field(t, object, kFieldSpriteCount);
    const int32_t mask = Field(t, object, kFieldSpriteMask);
    t.DrawLayeredSprite(first, count, x, y, mask);
    return false;
}

// Treats the sprite as an object of one layer: first is the sprite itself, with count 1 and mask
// 1.
bool DrawSpriteTransformed(CVMThread& t)
{
    const auto [sprite, x, y, angle, scaleX, scaleY, anchorX, anchorY] = PopArguments<8>(t);
    t.DrawLayeredSpriteTransformed(sprite, 1, x, y, 1, angle, scaleX, scaleY, anchorX, anchorY);
    return false;
}

bool DrawSpriteObjectTransformed(CVMThread& t)
{
    const auto [object, x, y, angle, scaleX, scaleY, anchorX, anchorY] = PopArguments<8>(t);
    const int32_t first = Field(t, object, kFieldSpriteFirst);
    const int32_t count = Field(t, object, kFieldSpriteCount);
    const int32_t mask = Field(t, object, kFieldSpriteMask);
    t.DrawLayeredSpriteTransformed(first, count, x, y, mask, angle, scaleX, scaleY, anchorX,
                                   anchorY);
    return false;
}

bool SetSpriteObject(CVMThread& t)
{
    const auto [object, first, count, mask] = PopArguments<4>(t);
    t.SetLayeredSprite(object, first, count, mask);
    return false;
}

}  // namespace

CORVELLO_NATIVE(setWorldCoordinates, SetWorldCoordinates)
CORVELLO_NATIVE(setColor, SetColor)
CORVELLO_NATIVE(setColorTransform, SetColorTransform)
CORVELLO_NATIVE(drawSprite, DrawSprite)
CORVELLO_NATIVE(drawSpriteObject, DrawSpriteObject)
CORVELLO_NATIVE(drawSpriteTransformed, DrawSpriteTransformed)
CORVELLO_NATIVE(drawSpriteObjectTransformed, DrawSpriteObjectTransformed)
CORVELLO_NATIVE(setSpriteObject, SetSpriteObject)
