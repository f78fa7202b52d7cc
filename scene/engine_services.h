#pragma once

// Everything scene/, script/ and vm/ ask of the engine owner. The engine control (platform)
// implements it; a new upward need becomes one more virtual here, implemented there. The script
// engine itself is reached through ScriptEngine (scene/script_engine.h), not from here.

#include <cstdint>

#include "audio/audio_player_source.h"
#include "graphics/graphics_services.h"
#include "host/stop_signal.h"
#include "net/http_worker.h"
#include "scene/device_host.h"
#include "scene/sprite_counts.h"

class CWinCETextRenderer;
class MersenneTwister;
class SceneContext;

class EngineServices : public GraphicsServices, public HttpWorkerHost, public AudioPlayerSource {
public:
    // The application's players; null where there is none.
    CAudioPlayer* GetAudioPlayer(int /*which*/) override { return nullptr; }

    // Stops the sound, sets the quit flag and posts the window's close message.
    virtual void RequestQuit(int32_t reason = 0) = 0;
    virtual bool IsQuitting() const = 0;
    // Where a script can loop, the interpreter asks IsQuitting only when this may be true: a
    // flag read instead of a call at every turn of a loop. An owner whose answer changes only
    // with a quit request and the stop signal clears askAtEveryLoop and sets it again when a quit
    // is requested; one that may say yes at any question (a test's watchdog) leaves it set.
    bool MayBeQuitting() const { return askAtEveryLoop || host::StopSignal() != 0; }
    bool askAtEveryLoop = true;
    // Ctrl+C or SIGTERM asked the program to stop (IsQuitting is true then). The interpreter
    // that sees it first names where it was ("in object 3 at pc=01a2 of module 0"): the program
    // ends on it.
    virtual bool IsStopSignalled() const { return false; }
    // The number of the frame running now (for traces).
    virtual uint32_t FrameNumber() const { return 0; }
    virtual void NoteStopped(const char* where) { (void)where; }
    // The interpreter that ran when a fault ended the program names where, in the package's own
    // terms ("in object 3 at pc=01a2 of module 0 (main.asm)"), once it has stopped: the
    // program's last message gives it after the fault's own text. Only the first place of the
    // fault that ends the program is kept; without such a fault it is dropped.
    virtual void NoteFaultPlace(const char* place) { (void)place; }
    // Milliseconds of the system clock.
    virtual uint32_t GetTickCount() const = 0;
    // The tick count that the canvas kept when it started: the origin of the scripts' clock.
    virtual uint32_t GetTimeBase() const { return 0; }
    virtual MersenneTwister* GetRandom() = 0;

    // The pool of HTTP workers that scripts use.
    virtual void CreateHttpWorkers(int32_t n) = 0;
    virtual bool SelectHttpWorker(int32_t i) = 0;
    virtual HttpWorker* GetSelectedHttpWorker() = 0;
    virtual void DeleteHttpWorkers() = 0;
    // HttpWorkerHost: the machine mode, the body cipher's settings, and the mailbox of finished
    // requests that the machine's tick drains (HttpCompletionMailbox::Drain, UI thread).

    // Loads the package's sounds into the context's sound manager.
    virtual void LoadSounds() {}

    // Moves the queued input of the canvas into the input state (once per script tick).
    virtual void ProcessInputQueue() = 0;
    // Polls the exclusive task: 1 while it runs, 0 when it has finished, -1 when it failed or
    // its kind is unknown.
    virtual int32_t RunExclusiveTask() = 0;

    // Forgets held and pressed keys (after each loading phase).
    virtual void ClearKeyStates() {}

    // The running engine's shared context; null between runs.
    virtual SceneContext* GetSceneContext() = 0;
    // The system-font renderer that lives for the whole program; null before it is made.
    virtual CWinCETextRenderer* GetTextRenderer() = 0;
    // Counts characters that text layout examined into the frame statistics.
    virtual void CountTextChars(int32_t n) = 0;
    // Announces images drawn by the draw list to the frame statistics.
    virtual void AddImagesDrawn(int32_t n) = 0;

    // The package-exit flag: set by the machine's exit native, kept over restarts.
    virtual void SetPackageExit() {}
    virtual bool HasExitedPackage() const { return false; }

    // The frame statistics: logic and background times, and the background's drawing. A scene
    // without the platform keeps no statistics: by default these do nothing.
    virtual void StartLogicTimer() {}
    virtual void StopLogicTimer() {}
    virtual void StartBackgroundTimer() {}
    virtual void StopBackgroundTimer() {}
    virtual void CountBufferDrawing(int32_t blits, int32_t pixels) { (void)blits; (void)pixels; }
    // Where sprite drawing counts its pieces and pixels for the frame statistics (a plain add
    // for each sprite drawn); null: not counted.
    SpriteCounts* spriteCounts = nullptr;
    void CountSpriteDrawing(int32_t runs, int32_t pixels, bool blended, int32_t rlePixels)
    {
        if (spriteCounts != nullptr)
            spriteCounts->Add(runs, pixels, blended, rlePixels);
    }

    // The phone and shell services of the system and device commands and the modal screens;
    // without a platform, a device that has none of them.
    virtual DeviceHost* GetDeviceHost()
    {
        static DeviceHost none;
        return &none;
    }
};
