#pragma once

// The seam between the scene and the engine that runs a package's scripts: the command scripts
// (script/) or the object machine (vm/). A run chooses its engine once, at start, by the first
// bytes of the package's scripts; the frame and the module loader then reach it only through
// ScriptEngine, and the few places where the scene treats the two differently read the
// conventions the chosen engine brought.

#include <compare>
#include <cstdint>
#include <span>

#include "core/string8.h"

// A place of the package's code as its engine tells places apart (a pc with whatever else the
// engine's place names: the object, the thread, the native): cheap to take, unlike the place's
// text.
struct CodePlaceKey {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    auto operator<=>(const CodePlaceKey&) const = default;
};

// How the scene treats the packages of one engine. The command scripts' are the start values.
struct SceneConventions {
    // The level tick scrolls the camera after the scripts run instead of before them, and blend
    // weights stay set from frame to frame.
    bool tickClearsDrawList = false;
    // Draw commands record world positions, which playback makes relative to the camera, and
    // carry the texts of dynamic lines, which the engine may change before the list is played.
    bool worldDrawPositions = false;
    // System fonts are the engine's own: they keep their colours, print and measure through the
    // renderer, and stay when an object set rebuilds the fonts.
    bool engineSystemFonts = false;
    // The level's remapping table is one of the engine's byte arrays, not an offset into its
    // byte table.
    bool remapTableIsArray = false;
    // The engine's code stays loaded over modules: a module load reads no bytecode, and the end
    // of a switch to a pending module sets the module-loaded flag that the engine reads.
    bool codeOverModules = false;
    // Finished HTTP requests are posted to the completion mailbox, where the engine takes them
    // as events; otherwise the scripts poll their requests.
    bool httpCompletionEvents = false;
};

// The input events of an engine that takes input as events (the command scripts read the input
// state instead): a key slot of the key table pressed or released, a key code down or up.
enum class KeyEventKind : int32_t { kSlotPressed, kSlotReleased, kKeyDown, kKeyUp };
enum class PointerEventKind : int32_t { kPressed, kReleased, kDragged };

// A running transition as the engine shapes it: the rectangle that moves and the easing curve
// (0: none).
struct TransitionShape {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t curve = 0;
};

// Where a drag direction goes in an engine that maps drags onto keys of its own.
struct DragKeyRoute {
    // The stylus went down outside the engine's touch area: the drag presses nothing.
    bool outsideTouchArea = false;
    // The engine names the key for the direction: key.
    bool mapped = false;
    int32_t key = 0;
};

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;

    virtual SceneConventions Conventions() const = 0;

    // One frame of the scripts in two steps, with the frame's input released between them by the
    // level's tick. BeginTick is the engine's work before the input (finished requests, a pending
    // task's poll); false when the frame runs no scripts, and Tick is not called. Tick runs the
    // scripts, which record their drawing into the draw list.
    virtual bool BeginTick() { return true; }
    virtual void Tick() = 0;

    // The engine's steps of a module load, in order: the module's start (every script object
    // goes and a first one is made), its bytecode, its objects, and, once the background buffer
    // exists, the engine's copy of the engine fields.
    virtual bool ResetObjects() = 0;
    virtual bool LoadModule(int32_t module) = 0;
    virtual bool CreateObjects() = 0;
    virtual void SyncFields() = 0;

    // The byte table that level remapping, parallax and overlay lists read; empty until a module
    // is loaded, and where the engine has none.
    virtual std::span<const uint8_t> ByteTable() const = 0;
    // Element i of the engine's byte array `array`, unsigned; false when the reference is no
    // live byte array or i lies outside it.
    virtual bool PeekArrayByte(int32_t array, int64_t i, uint8_t& value) const = 0;

    // Input, suspend and resume as events of the engine; the command scripts take none (they
    // read the input state each tick).
    virtual void PostKey(KeyEventKind /*kind*/, int32_t /*code*/) {}
    virtual void PostPointer(PointerEventKind /*kind*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void PostSuspend() {}
    virtual void PostResume() {}
    // The drag direction at place index of the engine's drag keys (negative: none), for a
    // stylus pressed at (pressX, pressY); nothing mapped where the engine has no drag keys.
    virtual DragKeyRoute RouteDragKey(int32_t /*index*/, int32_t /*pressX*/, int32_t /*pressY*/) const
    {
        return {};
    }

    // Where the package's code that runs now stands: its key, and the place in the package's
    // terms ("in object 3 at pc=01a2 of module 0 (main.asm)", "in Game.run at pc=0042, the thread
    // of class Game"), as fault messages give it. False while none of its code runs.
    virtual bool RunningPlaceKey(CodePlaceKey& /*key*/) const { return false; }
    virtual CString8 RunningPlace() { return {}; }

    // Transitions, the machine's alone: the engine's shape of the running one (all 0 where it
    // keeps none), its easing of progress t (0 .. 1 << 16), the first picture captured, and the
    // end. EndTransition gives the frame interval that follows, false where the engine sets none.
    virtual TransitionShape Transition() const { return {}; }
    virtual int32_t EaseTransition(int32_t /*curve*/, int32_t t) { return t; }
    virtual void TransitionCaptured() {}
    virtual bool EndTransition(int32_t& /*frameInterval*/) { return false; }

    // The engine of a scene whose run has chosen none.
    static ScriptEngine& Idle();
};

// Runs nothing and loads every step at once; tests derive their fakes from it.
class IdleScriptEngine : public ScriptEngine {
public:
    SceneConventions Conventions() const override { return {}; }
    void Tick() override {}
    bool ResetObjects() override { return true; }
    bool LoadModule(int32_t) override { return true; }
    bool CreateObjects() override { return true; }
    void SyncFields() override {}
    std::span<const uint8_t> ByteTable() const override { return {}; }
    bool PeekArrayByte(int32_t, int64_t, uint8_t&) const override { return false; }
};

inline ScriptEngine& ScriptEngine::Idle()
{
    static IdleScriptEngine idle;
    return idle;
}
