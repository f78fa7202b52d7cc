/*
 * Sets start values and, separately, zeroes the key tables: Reset leaves those tables,
 * pointerCount and inputBlocked as they were, so a new run inherits them unless cleared elsewhere.
 */
#include "scene/input_state.h"

void InputState::Reset()
{
    dragMode = 0;
    pressX = 0;
    pressY = 0;
    dragKey = 0;
    lastNumberSlot = 0;
    pointerInLevel = 0;
    keyWait = 0;
    pointerX.Allocate(5);
    pointerY.Allocate(5);
}

void ClearInputKeys(InputState& input, bool keepSuspendSlot)
{
    for (CBuffer<u8>* table : {&input.keyPressed, &input.keyReleased, &input.keyHeld}) {
        for (int32_t s = 0; s < table->GetLength(); ++s) {
            if (!(keepSuspendSlot && s == 31))
                table->GetData()[s] = 0;
        }
    }
}
