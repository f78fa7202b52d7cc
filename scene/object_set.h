#pragma once

#include <cstdint>

class CGraphics;
class SceneContext;

// An object (sprite) set; the scene context holds the module's and the loading screen's.
class CObjectSet {
public:
    explicit CObjectSet(SceneContext& scene) : scene_(scene) {}
    virtual ~CObjectSet() = default;

    SceneContext& GetScene() const { return scene_; }

    // Sprite drawing, for draw-list opcodes 1, 2 and 30; the sprites come with the set's loader.
    void DrawSprite(CGraphics*, int32_t /*sprite*/, int32_t /*x*/, int32_t /*y*/,
                    bool /*blended*/)
    {
    }
    void DrawSpriteTransformed(CGraphics*, int32_t /*sprite*/, int32_t /*x*/, int32_t /*y*/,
                               int32_t /*angle*/, int32_t /*scaleX*/, int32_t /*scaleY*/,
                               int32_t /*anchorX*/, int32_t /*anchorY*/, bool /*blended*/)
    {
    }

private:
    SceneContext& scene_;
};
