#pragma once

class CEngineControl;
class EngineContext;

// The module's text lines, addressed by number; a member of the engine context. Its lines come
// with the module loader.
class CTextTable {
public:
    CTextTable(CEngineControl* owner, EngineContext* context) : owner_(owner), context_(context) {}

    CEngineControl* GetOwner() const { return owner_; }
    EngineContext* GetContextOf() const { return context_; }

private:
    CEngineControl* owner_ = nullptr;
    EngineContext* context_ = nullptr;
};
