#include "core/shell_ordinals.h"

#include <atomic>

#include "host/message_queue.h"
#include "host/window.h"

namespace {

std::atomic<bool> panelShown{false};
std::atomic<int32_t> inputMode{0};
std::atomic<int32_t> uiFontSize{kDefaultUIFontSize};

void ScreenSize(int32_t& width, int32_t& height)
{
    host::Window* window = host::MainWindow();
    width = window != nullptr ? window->LogicalWidth() : 240;
    height = window != nullptr ? window->LogicalHeight() : 320;
}

}  // namespace

bool ShellFullScreen(WindowHandle window, uint32_t)
{
    // The window already shows the whole phone screen; F11 is the desktop user's choice.
    return window != 0;
}

bool ShellCreateMenuBar(MenuBarInfo& info)
{
    if (info.size != sizeof(uint32_t) * 9 || info.parent == 0)
        return false;
    info.menuBar = info.toolBarId == 106 ? kDialogMenuBarHandle : kMenuBarHandle;
    // The window's own bar is made anew with the window: no key is overridden on it yet. The
    // dialog's bar leaves the window's keys as they are.
    if (info.menuBar == kMenuBarHandle)
        host::ClearHotKeys();
    return true;
}

bool ShellMenuBarOverrideKey(WindowHandle menuBar, uint32_t key, uint32_t lParam)
{
    if (menuBar != kMenuBarHandle && menuBar != kDialogMenuBarHandle)
        return false;
    const uint32_t mask = lParam & 0xFFFF;
    const uint32_t values = lParam >> 16;
    // The bar itself has no actions on Linux, so only the notification changes what the window
    // receives.
    if ((mask & kOverrideNotify) != 0)
        host::SetHotKey(static_cast<int>(key), (values & kOverrideNotify) != 0);
    return true;
}

uintptr_t ShellNotifyWindow(uintptr_t, const char16_t*, const char16_t*, WindowHandle window, uint32_t, uint32_t)
{
    return window != 0 ? 1 : 0;
}

bool ShellInputPanelInfo(uint32_t action, uint32_t, InputPanelInfo& info, uint32_t)
{
    if (info.size != 48)
        return false;
    if (action == kInputPanelSetInfo) {
        panelShown.store((info.flags & kInputPanelShown) != 0);
        return true;
    }
    if (action != kInputPanelGetInfo)
        return false;
    int32_t width = 0, height = 0;
    ScreenSize(width, height);
    const bool shown = panelShown.load();
    info.flags = shown ? kInputPanelShown : 0;
    info.panel = {0, height - kInputPanelHeight, width, height};
    info.visibleDesktop = {0, 0, width, shown ? height - kInputPanelHeight : height};
    return true;
}

bool ShellInputPanelPreference(WindowHandle window, int32_t state)
{
    if (window == 0)
        return false;
    panelShown.store(state == 0);
    return true;
}

bool ShellSetInputMode(WindowHandle window, int32_t mode)
{
    if (window == 0)
        return false;
    inputMode.store(mode);
    return true;
}

int32_t ShellInputMode()
{
    return inputMode.load();
}

uintptr_t ShellLoadImageFile(const char16_t*)
{
    return 0;
}

bool ShellInputPanelShown()
{
    return panelShown.load();
}

bool ShellGetUIMetrics(int32_t metric, int32_t& value)
{
    const int32_t size = uiFontSize.load();
    if (metric != kUIMetricFontSize || size <= 0)
        return false;
    value = size;
    return true;
}

void ShellSetUIFontSize(int32_t pixels)
{
    uiFontSize.store(pixels);
}
