#pragma once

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

    SceneContext& GetScene() const { return scene_; }

private:
    SceneContext& scene_;
    int createCount_ = 0;
};
