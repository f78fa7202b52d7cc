#pragma once

#include "scene/script_engine.h"

class CClassVM;

// How the scene treats a class-based package: every convention of the command scripts differs.
inline constexpr SceneConventions kMachineConventions{
    .tickClearsDrawList = true,
    .worldDrawPositions = true,
    .engineSystemFonts = true,
    .remapTableIsArray = true,
    .codeOverModules = true,
    .httpCompletionEvents = true,
};

// The object machine as the scene's script engine. Its class file holds every module's code, so
// a module load only hands it the engine fields again.
class MachineEngine final : public ScriptEngine {
public:
    explicit MachineEngine(CClassVM& machine) : machine_(machine) {}

    SceneConventions Conventions() const override { return kMachineConventions; }
    bool BeginTick() override;
    void Tick() override;
    bool ResetObjects() override { return true; }
    bool LoadModule(int32_t) override { return true; }
    bool CreateObjects() override { return true; }
    void SyncFields() override;
    std::span<const uint8_t> ByteTable() const override { return {}; }
    bool PeekArrayByte(int32_t array, int64_t i, uint8_t& value) const override;
    void PostKey(KeyEventKind kind, int32_t code) override;
    void PostPointer(PointerEventKind kind, int32_t x, int32_t y) override;
    void PostSuspend() override;
    void PostResume() override;
    DragKeyRoute RouteDragKey(int32_t index, int32_t pressX, int32_t pressY) const override;
    bool RunningPlaceKey(CodePlaceKey& key) const override;
    CString8 RunningPlace() override;
    TransitionShape Transition() const override;
    int32_t EaseTransition(int32_t curve, int32_t t) override;
    void TransitionCaptured() override;
    bool EndTransition(int32_t& frameInterval) override;

private:
    CClassVM& machine_;
};
