#pragma once

#include "scene/script_engine.h"

class SceneContext;
struct ScriptState;

// The command scripts as the scene's script engine: the scheduler's tick over the script
// objects, and each module's bytecode and objects.
class CommandScriptEngine final : public ScriptEngine {
public:
    CommandScriptEngine(SceneContext& scene, ScriptState& script) : scene_(scene), script_(script) {}

    SceneConventions Conventions() const override { return {}; }
    bool BeginTick() override;
    void Tick() override;
    bool ResetObjects() override;
    bool LoadModule(int32_t module) override;
    bool CreateObjects() override;
    void SyncFields() override {}
    std::span<const uint8_t> ByteTable() const override;
    bool PeekArrayByte(int32_t, int64_t, uint8_t&) const override { return false; }
    // The command that runs now: its object, pc and module.
    bool RunningPlaceKey(CodePlaceKey& key) const override;
    CString8 RunningPlace() override;

private:
    SceneContext& scene_;
    ScriptState& script_;
    // The scripts run (the command being executed is the one the interpreter published last).
    bool ticking_ = false;
};
