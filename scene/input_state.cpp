#include "scene/input_state.h"

void InputState::Reset()
{
    dragMode = 0;
    pressX = 0;
    pressY = 0;
    dragKey = 0;
    pointerInLevel = 0;
    keyWait = 0;
    pointerX.Allocate(5);
    pointerY.Allocate(5);
}
