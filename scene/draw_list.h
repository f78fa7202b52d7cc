#pragma once

class CEngineControl;

// The frame's draw command list, recorded by the script engines and played by the level draw.
class CDrawList {
public:
    explicit CDrawList(CEngineControl* owner) : owner_(owner) {}

    CEngineControl* GetOwner() const { return owner_; }

private:
    CEngineControl* owner_ = nullptr;
};
