#pragma once

// Everything scene/, script/ and vm/ ask of the engine owner. CEngineControl (platform)
// implements it; a new upward need becomes one more virtual here, implemented there.

#include <cstdint>

#include "graphics/graphics_services.h"

class HttpWorker;
class MersenneTwister;

class EngineServices : public GraphicsServices {
public:
    // Stops the sound, sets the quit flag and posts the window's close message.
    virtual void RequestQuit(int32_t reason = 0) = 0;
    virtual bool IsQuitting() const = 0;
    // Milliseconds of the system clock.
    virtual uint32_t GetTickCount() const = 0;
    virtual MersenneTwister* GetRandom() = 0;

    // The pool of HTTP workers that scripts use.
    virtual void CreateHttpWorkers(int32_t n) = 0;
    virtual bool SelectHttpWorker(int32_t i) = 0;
    virtual HttpWorker* GetSelectedHttpWorker() = 0;
    virtual void DeleteHttpWorkers() = 0;

    // Moves the queued input of the canvas into the input state (once per script tick).
    virtual void ProcessInputQueue() = 0;
    // One tick of the script engine that runs the package: the command scripts or the machine.
    virtual void RunScriptTick() = 0;
    // Polls the exclusive task: 1 while it runs, 0 when it has finished, -1 when it failed or
    // its kind is unknown.
    virtual int32_t RunExclusiveTask() = 0;
    // Announces images drawn by the draw list to the frame statistics.
    virtual void AddImagesDrawn(int32_t n) = 0;
};
