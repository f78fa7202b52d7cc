#pragma once

class SceneContext;

// The frame's draw command list, recorded by the script engines and played by the level draw.
class CDrawList {
public:
    explicit CDrawList(SceneContext& scene) : scene_(scene) {}

    SceneContext& GetScene() const { return scene_; }

private:
    SceneContext& scene_;
};
