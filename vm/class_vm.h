#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/string8.h"

class SceneContext;

// The object virtual machine. Input and focus changes reach it as queued events that it
// dispatches to its focus listener on its next tick.
class CClassVM {
public:
    struct Event {
        int id = 0;
        std::vector<int> args;
    };

    CClassVM() = default;
    virtual ~CClassVM() = default;

    // Starts the machine for the package; false when the class file cannot be loaded.
    bool Init(SceneContext& scene);
    // One machine tick: takes the queued input, then dispatches the events.
    void Tick();

    void PostSuspendEvent() { Post(1, {}); }
    void PostResumeEvent() { Post(2, {}); }
    void PostKeyPressed(int slotOrCode) { Post(3, {slotOrCode}); }
    void PostKeyReleased(int slotOrCode) { Post(4, {slotOrCode}); }
    void PostKeyDown(int code) { Post(5, {code}); }
    void PostKeyUp(int code) { Post(6, {code}); }
    void PostPointerPressed(int zero, int x, int y) { Post(7, {zero, x, y}); }
    void PostPointerReleased(int zero, int x, int y) { Post(8, {zero, x, y}); }
    void PostPointerDragged(int zero, int x, int y) { Post(9, {zero, x, y}); }

    // Dynamic line n (the scene's record keeps them) without its final '|', and stores a text
    // there ('|' appended unless present, width unknown). Entries not in use read empty and are
    // not written; SetTextLine answers -1.
    CString8 GetTextLine(int32_t n) const;
    int32_t SetTextLine(int32_t n, const CString8& text);

    // The machine's global object (0 while no class file is loaded) and its fields.
    int GetGlobalObject() const { return globalObject_; }
    int GetWellKnownField(int objectRef, int k) const;
    void SetWellKnownField(int objectRef, int k, int value);
    // A point of the easing curve at t (16.16); until curves are loaded every curve is linear.
    int32_t EvalHermiteCurve(int32_t curve, int32_t t) const;
    // Copies the engine state the machine mirrors into its global object after a module load.
    void SyncEngineFields();
    int GetIntArrayElement(int arrayRef, int i) const;

    // Events waiting for the next dispatch, oldest first.
    const std::vector<Event>& PendingEvents() const { return events_; }
    void ClearEvents() { events_.clear(); }

    static constexpr size_t kEventQueueWords = 256;
    static constexpr int kWellKnownFieldCount = 128;

private:
    void Post(int id, std::vector<int> args);

    SceneContext* scene_ = nullptr;
    int globalObject_ = 0;
    // The global object's well-known fields, kept here until the machine has a heap.
    int wellKnownFields_[kWellKnownFieldCount] = {};
    std::vector<Event> events_;
    size_t queuedWords_ = 0;
};
