#pragma once

class CEngineControl;

// An object (sprite) set; the engine context holds the module's and the loading screen's.
class CObjectSet {
public:
    explicit CObjectSet(CEngineControl* owner) : owner_(owner) {}
    virtual ~CObjectSet() = default;

    CEngineControl* GetOwner() const { return owner_; }

private:
    CEngineControl* owner_ = nullptr;
};
