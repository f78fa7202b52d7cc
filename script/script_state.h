#pragma once

// The command-script engine's record of one run: scheduler, variables and record area.

#include <cstdint>

#include "core/buffer.h"

class EngineSettings;

struct ScriptState {
    // Start values of a new run; the settings size the globals and the record area.
    void Reset(const EngineSettings* settings);
    // Deletes the script objects and deco sprites and their tables.
    void DeleteScriptObjects();

    // The scheduler.
    int32_t schedulerPosition = 0;
    int32_t scheduleWord = 0;
    // Set once by a script: calls keep 16-bit return addresses.
    bool returnMode16 = false;
    // Objects whose priority (shifted left by 16) is below it do not run.
    int32_t minPriority = 0;
    // Objects of activity margin -3 run only while it is nonzero.
    int32_t scriptModeWord = 0;

    // Variables: the globals, the external variables, and the record area.
    CBuffer<int> globals;
    CBuffer<int> slotTable;
    CBuffer<u8> recordArea;
    // The package's "ini" file number; -1 none.
    int32_t iniNumber = 0;
};
