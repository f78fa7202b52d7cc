#pragma once

#include <cstdint>

class CGraphics;
class CObjectSet;
class SceneContext;

// The frame's draw command list, recorded by the script engines and played by the level draw.
class CDrawList {
public:
    explicit CDrawList(SceneContext& scene) : scene_(scene) {}

    SceneContext& GetScene() const { return scene_; }

    // Seams for the recorder and the player, which come with the list's own format: until then a
    // frame's list is empty, so a reset has nothing to clear and playing draws nothing.
    void Reset() {}
    void Play(CGraphics* /*graphics*/, CObjectSet* /*objectSet*/) {}
    // Stand-ins until the list's storage and recorders land: the command interpreter already
    // calls them at the start of each slice.
    bool Init() { return true; }
    void RecordChannelTransform(int32_t /*sourcePercent*/, int32_t /*destinationPercent*/,
                                int32_t /*channel*/)
    {
    }
    void RecordAlpha(int32_t /*lightValue*/) {}

private:
    SceneContext& scene_;
};
