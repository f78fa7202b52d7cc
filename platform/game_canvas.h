#pragma once

#include <cstdint>

#include "platform/key_ring.h"

class BackBuf;
class CEngineControl;
class EngineContext;
class CGameCanvas;
class CImage;
class CLevel;
class SceneContext;

// The calls one frame makes into the subsystems around the canvas. The canvas runs the real ones;
// a test may put its own in their place to watch the order of a frame.
class FrameSteps {
public:
    virtual ~FrameSteps() = default;
    virtual void DrawTransition(CGameCanvas& canvas);
    virtual void RestoreCapturedFrame(CGameCanvas& canvas);
    virtual void FadeStep(CGameCanvas& canvas, int percent);
    // A running fade's frame: the captured frame restored, then the fade step. The engine's own
    // steps do both in one pass where they can.
    virtual void FadeFrame(CGameCanvas& canvas, int percent);
    virtual void RebuildBackground(BackBuf& background);
    virtual void Present(CEngineControl& control);
    virtual bool LoadModulePhase(SceneContext& scene);
    virtual void LevelTick(SceneContext& scene);
    virtual void RenderFrame(CGameCanvas& canvas);

    // The steps every canvas starts with.
    static FrameSteps& Real();
};

// The share of a fade (0..100) that its step shows: counting up, or down for a negative length.
int32_t FadePercent(int32_t step, int32_t length);
// A transition's progress in 16.16, 0..65536: the time since its start over its duration. A
// duration of 0 or less is over at once.
int32_t TransitionProgress(uint32_t now, uint32_t start, int32_t duration);

// The engine's per-run front: prepares a fresh engine context, starts the package's script
// engine, runs each frame, and turns keys and the stylus into the input tables the scripts read.
class CGameCanvas {
public:
    explicit CGameCanvas(CEngineControl* owner) : owner_(owner) {}

    bool Init();
    bool HasVmScripts();
    void BuildSineTable();
    void BuildArcsineTable();

    // One frame; always true. A restart asked for in the frame runs when the frame is over.
    bool Tick();

    // Rendering entries of the frame (platform/canvas_render.cpp).
    void RenderFrame();
    void DrawVmTransition();
    void CaptureFrame();
    void RestoreCapturedFrame();
    void FadeStep(int percent);
    // RestoreCapturedFrame and FadeStep, in one pass over the frame for the whole-frame blend.
    void FadeFrame(int percent);

    // Input.
    bool LoadKeyMap(uint8_t layout);
    void KeyDown(int code);
    void KeyUp(int code);
    void KeyEvent(int code, int down, bool fromWindow);
    void ProcessInputQueue();
    void ClearKeyStates(bool keepSuspendSlot);
    // Window points (count 1..5) to frame points; the first one is applied.
    void PointerEvent(int count, const int* xs, const int* ys, bool down, bool up);
    void PenDown(int x, int y);
    void PenUp(int x, int y);
    void PenMove(int x, int y);
    void SetDragKey(int slot, bool press);

    CEngineControl* GetOwner() const { return owner_; }
    int GetKeyLayout() const { return keyLayout_; }
    int GetLastKey() const { return lastKey_; }
    // Kept in the context's input state, where last_key reads it.
    int GetLastNumberSlot() const;
    bool IsPenDown() const { return penDown_; }
    const KeyRing& GetKeyRing() const { return keyRing_; }

    void SetFrameSteps(FrameSteps* steps) { steps_ = steps ? steps : &FrameSteps::Real(); }

private:
    // Counts a frame that drew no level, and tells a command-script module that never places its camera.
    static void NoteUndrawnLevel(EngineContext& context);
    void RunFrame();
    int FrameNumber() const;
    void SetKey(int slot, bool down);

    CEngineControl* owner_ = nullptr;
    int keyLayout_ = 0;
    int lastKey_ = 0;
    int lastKeyFrame_ = 0;
    KeyRing keyRing_;
    bool penDown_ = false;
    // The display's turn as the system reports it (0 none, 1 = 90, 2 = 180, 4 = 270 degrees):
    // desktop displays are never turned.
    int displayOrientation_ = 0;
    FrameSteps* steps_ = &FrameSteps::Real();
};
