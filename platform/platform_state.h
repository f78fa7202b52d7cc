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
        thirdLabel = "";
        inputDone = true;
        inputDoneAfter = true;
        promptText = "";
        suspendFrame = 0;
    }

    // Set by the canvas's init: 1, the tick count and the generator's first number.
    int32_t startFlag = 0;
    uint32_t startTick = 0;
    uint32_t startRandom = 0;
    // Frame number of the last suspend.
    int32_t suspendFrame = 0;

    // The text-input dialog: button texts, prompt, and whether it has closed.
    CString8 applyLabel;
    CString8 cancelLabel;
    CString8 thirdLabel;
    CString8 promptText;
    bool inputDone = false;
    bool inputDoneAfter = false;
};
