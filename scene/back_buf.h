#pragma once

class CEngineControl;

// The background tile buffer: the ring image of the level's tiles that the level draw copies
// into the frame buffer.
class BackBuf {
public:
    explicit BackBuf(CEngineControl* owner) : owner_(owner) {}

    // Makes the ring image and the tile caches again (after a fade). Without a level map
    // there is nothing to cache.
    void Create() { ++createCount_; }
    int GetCreateCount() const { return createCount_; }

    CEngineControl* GetOwner() const { return owner_; }

private:
    CEngineControl* owner_ = nullptr;
    int createCount_ = 0;
};
