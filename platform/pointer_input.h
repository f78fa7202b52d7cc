#pragma once

// Stylus geometry: window points to frame points, and stylus drags to direction slots.

struct FramePoint {
    int x = 0;
    int y = 0;
};

// orientation: the display's turn (0 none, 1 = 90, 2 = 180, 4 = 270 degrees). A frame that the
// engine turns itself (rotation enabled) is turned back here only on an upright display; a
// display that the system turns is undone only when the engine does not turn the frame.
// zoomed: pixel doubling, the frame is half the window size.
FramePoint WindowToFrame(int x, int y, int frameWidth, int frameHeight, int orientation,
                         bool rotationEnabled, int rotationDirection, bool zoomed);

// The direction slot (19..26) of a drag from the press point, -1 when it stays within 10
// pixels on both axes. dragMode 1 keeps the longer axis only (a tie keeps the vertical one).
int DragDirection(int dx, int dy, int dragMode);

// The two slots that a direction presses (a diagonal is its vertical and horizontal slot);
// second is -1 for a single slot.
struct DragSlots {
    int first = -1;
    int second = -1;
};
DragSlots SplitDragSlot(int slot);
