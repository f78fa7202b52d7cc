#pragma once

// CObjectBase: the base of engine objects that belong to the engine control. Through their
// owner they reach the engine context (the platform layer, which owns the engine control,
// defines GetContext).

class CEngineControl;
class EngineContext;

class CObjectBase {
public:
    explicit CObjectBase(CEngineControl* owner_) : owner(owner_) {}
    virtual ~CObjectBase() = default;

    // The engine context held by the engine control; null before the engine is built.
    static EngineContext* GetContext(CEngineControl* control);

    CEngineControl* GetOwner() const { return owner; }

protected:
    CEngineControl* owner = nullptr;
};
