#pragma once

#include <cstdint>

class SceneContext;

// The frame's draw command list, recorded by the script engines and played by the level draw.
class CDrawList {
public:
    explicit CDrawList(SceneContext& scene) : scene_(scene) {}

    SceneContext& GetScene() const { return scene_; }

    // Stand-ins until the list's storage and recorders land: the command interpreter already
    // calls them at the start of each slice.
    bool Init() { return true; }
    void RecordChannelTransform(int32_t /*sourcePercent*/, int32_t /*destinationPercent*/,
                                int32_t /*channel*/)
    {
    }
    void RecordAlpha(int32_t /*lightValue*/) {}
    void Reset() {}
    void RecordSprite(int32_t /*world*/, int32_t /*sprite*/, int32_t /*x*/, int32_t /*y*/) {}

private:
    SceneContext& scene_;
};
