#pragma once

// What only the platform shell keeps of one run: the canvas's start values and the text-input
// dialog.

#include <cstdint>

#include "core/string8.h"

struct PlatformState {
    // Start values of a new run.
    void Reset()
    {
        cancelLabel = "Cancel";
        applyLabel = "Apply";
        inputDone = true;
        promptText = "";
        suspendFrame = 0;
    }

    // Set by the canvas's init: the tick count at the start.
    uint32_t startTick = 0;
    // Frame number of the last suspend.
    int32_t suspendFrame = 0;

    // The text-input dialog: button texts, prompt, and whether it has closed.
    CString8 applyLabel;
    CString8 cancelLabel;
    CString8 promptText;
    bool inputDone = false;
};
