// The main window's procedure: turns the shell's events into engine actions (suspend and
// resume, keys, the stylus, the soft keys, closing) and the stream-player controls of the
// virtual machine's natives.
#pragma once

#include <cstdint>

#include "host/message_queue.h"
#include "core/shell_ordinals.h"

class CString8;

extern MenuBarInfo menuBarInfo;

intptr_t MainWndProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// What the system does with a message the procedure leaves to it.
intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Hands a message taken from the queue to the window procedure.
void DispatchWindowMessage(const host::Message& message);
void SetFullScreen(WindowHandle window);
// True when the main window has been destroyed (after WM_CLOSE).
bool IsMainWindowDestroyed();

// Stylus handlers of WM_LBUTTONDOWN, WM_LBUTTONUP and WM_MOUSEMOVE.
void OnStylusDown(uintptr_t wParam, intptr_t lParam);
void OnStylusUp(uintptr_t wParam, intptr_t lParam);
void OnStylusMove(uintptr_t wParam);

// The text-input dialog takes the focus back when the application would resume while it is
// open; true when it did (the application then stays suspended).
bool TextInputDialogRefocus();

bool StreamPlayerOpen(const CString8& url);
void StreamPlayerClose();
void StreamPlayerPlay();
void StreamPlayerStop();
void StreamPlayerSetVolume(int32_t percent);
