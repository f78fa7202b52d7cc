#pragma once

// The keys and pointer as the canvas (platform) fills them and both script engines read them.

#include <cstdint>

#include "core/buffer.h"

struct InputState {
    // Start values of a new run.
    void Reset();

    // Key code to slot, and the pressed, released and held slots.
    CBuffer<int> keyTable;
    CBuffer<u8> keyPressed;
    CBuffer<u8> keyReleased;
    CBuffer<u8> keyHeld;
    // While nonzero the canvas ends each frame before the level tick; a key down clears it when
    // bit 0 is set, a key up when bit 1 is set.
    uint32_t keyWait = 0;

    // The pointer points, and the drag that a press starts.
    CBuffer<int> pointerX;
    CBuffer<int> pointerY;
    int32_t pointerCount = 0;
    int32_t dragMode = 0;
    int32_t pressX = 0;
    int32_t pressY = 0;
    int32_t dragKey = 0;
    // The slot of the last key that went down among the keys of slots 0 to 13 (last_key).
    int32_t lastNumberSlot = 0;
    // Nonzero: pointer positions already count in level pixels, so the stylus-to-grid commands
    // add no camera.
    int32_t pointerInLevel = 0;

    // While set, key and pointer events are not posted to the virtual machine.
    bool inputBlocked = false;
};

// Zeroes the pressed, released and held tables; with keepSuspendSlot, entry 31 (the suspend
// stamp) of each stays. The one writer that empties them: the canvas's ClearKeyStates and the
// script commands call it.
void ClearInputKeys(InputState& input, bool keepSuspendSlot);
