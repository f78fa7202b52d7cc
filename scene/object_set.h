#pragma once

class SceneContext;

// An object (sprite) set; the scene context holds the module's and the loading screen's.
class CObjectSet {
public:
    explicit CObjectSet(SceneContext& scene) : scene_(scene) {}
    virtual ~CObjectSet() = default;

    SceneContext& GetScene() const { return scene_; }

private:
    SceneContext& scene_;
};
