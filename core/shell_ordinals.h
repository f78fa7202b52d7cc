// The phone shell library's services (full screen, menu bar, registry notification, input
// panel, input mode, image loader), answered on Linux by the host or simulated.
#pragma once

#include <cstdint>

// Window handles of the shell: the one main window and the menu bar made for it.
using WindowHandle = uintptr_t;
constexpr WindowHandle kMainWindowHandle = 1;
constexpr WindowHandle kMenuBarHandle = 2;
constexpr WindowHandle kDialogMenuBarHandle = 3;

enum class ShellOrdinal : int {
    InputPanelInfo = 4,
    InputPanelPreference = 21,
    CreateMenuBar = 34,
    FullScreen = 65,
    LoadImageFile = 75,
    GetUIMetrics = 312,
    NotifyWindow = 339,
    InputMode = 426,
};

// The 36-byte menu-bar record.
struct MenuBarInfo {
    uint32_t size = 0;
    WindowHandle parent = 0;
    uint32_t flags = 0;       // 1: an empty bar; 0x10: a bar from a menu resource
    uint32_t toolBarId = 0;   // 0, or 106 for the text-input dialog's soft keys
    uintptr_t instance = 0;
    WindowHandle menuBar = 0;  // out: the bar's window
    uint32_t background = 0;
};

struct ShellRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The 48-byte input-panel record.
struct InputPanelInfo {
    uint32_t size = 48;
    uint32_t flags = 0;  // bit 0: the panel is shown; 8: word completion off
    ShellRect visibleDesktop;
    ShellRect panel;
    uint32_t reserved[4] = {};
};

constexpr uint32_t kInputPanelShown = 0x1;
constexpr uint32_t kInputPanelGetInfo = 225;
constexpr uint32_t kInputPanelSetInfo = 224;
constexpr uint32_t kFullScreenHideTaskBarAndStart = 10;
// Height of the simulated input panel, in logical screen pixels.
constexpr int32_t kInputPanelHeight = 80;

// 65: the window covers the whole screen afterwards.
bool ShellFullScreen(WindowHandle window, uint32_t flags);
// 34: false when the record is not well formed; otherwise the bar's window is in the record.
bool ShellCreateMenuBar(MenuBarInfo& info);
// The menu bar's override-key message (0x0593) for one key: lParam holds the mask in its low
// word and the values in its high word, each of kOverrideNoDefault (the bar does not act on the
// key) and kOverrideNotify (the key reaches the bar's window as WM_HOTKEY). A new bar overrides
// nothing. False when menuBar is no bar.
constexpr uint32_t kOverrideNoDefault = 0x1;
constexpr uint32_t kOverrideNotify = 0x2;
bool ShellMenuBarOverrideKey(WindowHandle menuBar, uint32_t key, uint32_t lParam);
// 339: every change of the watched value posts `message` to the window. On Linux the phone's
// status changes come from the host (the input script), posted as that message; the answer is
// a non-null notification handle.
uintptr_t ShellNotifyWindow(uintptr_t rootKey, const char16_t* path, const char16_t* value, WindowHandle window,
                            uint32_t message, uint32_t userData);
// 4: a read fills the flags and both rectangles; a write shows or hides the panel.
bool ShellInputPanelInfo(uint32_t action, uint32_t parameter, InputPanelInfo& info, uint32_t reserved);
// 21: 0 panel up, 1 panel down.
bool ShellInputPanelPreference(WindowHandle window, int32_t state);
// 426: 7 numbers, 0 none.
bool ShellSetInputMode(WindowHandle window, int32_t mode);
int32_t ShellInputMode();
// 75: no picture is decoded through the shell on Linux: the readers decode themselves.
uintptr_t ShellLoadImageFile(const char16_t* fileName);

// 312: the user-interface metric (2: the font size in pixels) into value; false for other
// metrics. The font size is a setting with a fixed default, so runs draw alike everywhere.
constexpr int32_t kUIMetricFontSize = 2;
constexpr int32_t kDefaultUIFontSize = 13;
bool ShellGetUIMetrics(int32_t metric, int32_t& value);
// A size of 0 or less makes the font-size query fail.
void ShellSetUIFontSize(int32_t pixels);

// Whether the simulated input panel is shown.
bool ShellInputPanelShown();
