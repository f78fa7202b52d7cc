#pragma once

// CObjectBase: the base of engine objects that belong to the engine control. The owner is an
// opaque token here; objects that need the engine's state get their record or context
// (SceneContext) at construction instead of reaching up through it.

class CEngineControl;

class CObjectBase {
public:
    explicit CObjectBase(CEngineControl* owner_) : owner(owner_) {}
    virtual ~CObjectBase() = default;

    CEngineControl* GetOwner() const { return owner; }

protected:
    CEngineControl* owner = nullptr;
};
