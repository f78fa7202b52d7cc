#pragma once

#include <cstdint>

class CGraphics;
class SceneContext;

// The background tile buffer: the ring image of the level's tiles that the level draw copies
// into the frame buffer.
class BackBuf {
public:
    explicit BackBuf(SceneContext& scene) : scene_(scene) {}

    // Makes the ring image and the tile caches again (after a fade). Without a level map
    // there is nothing to cache.
    void Create() { ++createCount_; }
    int GetCreateCount() const { return createCount_; }

    // Draw-list opcode 14: the base tiles under a region of the view (right and bottom
    // exclusive), straight into the frame. Draw-list opcode 23: the background mode.
    // Both come with the tile map.
    void DrawRegion(CGraphics*, int32_t /*left*/, int32_t /*right*/, int32_t /*top*/,
                    int32_t /*bottom*/)
    {
    }
    void SetMode(int32_t /*mode*/) {}

    SceneContext& GetScene() const { return scene_; }

private:
    SceneContext& scene_;
    int createCount_ = 0;
};
