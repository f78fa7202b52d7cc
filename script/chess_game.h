#pragma once

class CEngineControl;

// The chess rules engine behind the board-game commands; a member of the engine context.
class CChessGame {
public:
    explicit CChessGame(CEngineControl* owner) : owner_(owner) {}

    CEngineControl* GetOwner() const { return owner_; }

private:
    CEngineControl* owner_ = nullptr;
};
