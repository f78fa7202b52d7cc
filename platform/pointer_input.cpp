/*
 * Maps stylus points into the frame and drags to key slots. WindowToFrame applies at most one
 * turn, then halves the point when zoomed. DragDirection gives one slot, which SplitDragSlot
 * breaks into a vertical and a horizontal one when it is a diagonal.
 */
#include "platform/pointer_input.h"

#include <cstdlib>

FramePoint WindowToFrame(int x, int y, int frameWidth, int frameHeight, int orientation,
                         bool rotationEnabled, int rotationDirection, bool zoomed)
{
    const int w = frameWidth;
    const int h = frameHeight;
    FramePoint p{x, y};
    if (orientation == 0 && rotationEnabled) {
        if (rotationDirection == 1)
            p = {y, h - x};
        else if (rotationDirection != 0)
            p = {w - y, x};
    } else if (orientation != 0 && !rotationEnabled) {
        if (orientation == 1)
            p = {y, h - x};
        else if (orientation == 2)
            p = {w - x, h - y};
        else if (orientation == 4)
            p = {w - y, x};
    }
    if (zoomed) {
        p.x /= 2;
        p.y /= 2;
    }
    return p;
}

int DragDirection(int dx, int dy, int dragMode)
{
    // Differences of stylus points stay far from the int limits, but abs(INT_MIN) must not run.
    const long adx = std::labs(static_cast<long>(dx));
    const long ady = std::labs(static_cast<long>(dy));
    if (adx <= 10 && ady <= 10)
        return -1;
    // A drag of (-30, 20) gives slot 25; in mode 1 the shorter vertical part is dropped and it
    // gives 19.
    int h = adx > 10 ? dx : 0;
    int v = ady > 10 ? dy : 0;
    if (dragMode == 1) {
        if (adx > ady)
            v = 0;
        else
            h = 0;
    }
    // At least one part is not zero here, so v == 0 means a purely horizontal drag.
    if (v == 0)
        return h < 0 ? 19 : 20;
    if (h == 0)
        return v < 0 ? 21 : 22;
    if (h < 0)
        return v < 0 ? 23 : 25;
    return v < 0 ? 24 : 26;
}

DragSlots SplitDragSlot(int slot)
{
    switch (slot) {
    case 23: return {21, 19};
    case 24: return {21, 20};
    case 25: return {22, 19};
    case 26: return {22, 20};
    default: return {slot, -1};
    }
}
