/*
 * Messages taken from the queue enter through DispatchWindowMessage and go to MainWndProc, which
 * acts on them or leaves them to DefWindowProc. The two call each other on closing: DefWindowProc
 * answers WM_CLOSE by calling MainWndProc with WM_DESTROY, and that posts the quit message. Keys
 * and stylus points go to the engine's canvas, looked up again for each event, while focus,
 * activation and phone messages suspend or resume the program. The stream functions at the end
 * stand apart from the messages and act on the application's stream player.
 */
#include "platform/window_proc.h"

#include <algorithm>

#include "audio/audio_player.h"
#include "audio/sound_manager.h"
#include "core/log.h"
#include "core/string16.h"
#include "core/string8.h"
#include "host/window.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"

// Filled in by WM_CREATE and read by SetFullScreen, so the window has to be created before it is
// first activated.
MenuBarInfo menuBarInfo;

namespace {

constexpr uintptr_t kVkReturn = 0x0D;
constexpr uintptr_t kVkEscape = 0x1B;
constexpr uintptr_t kVkLeft = 0x25;
constexpr uintptr_t kVkDown = 0x28;
constexpr uintptr_t kVkHome = 0x5B;
constexpr uintptr_t kVkSoft1 = 0x70;
constexpr uintptr_t kVkSoft2 = 0x71;
constexpr uintptr_t kVkTalk = 0x72;
constexpr uintptr_t kVkEnd = 0x73;
// Size of the array in OnStylusMove, and so the most points one WM_MOUSEMOVE delivers.
constexpr int kMaxMovePoints = 64;
// No default handling and notify the window, in both the mask and the values.
constexpr uint32_t kOverrideSoftKey = (kOverrideNoDefault | kOverrideNotify) * 0x10001u;

// Set by the first WM_CLOSE that reaches DefWindowProc and cleared by WM_CREATE. While it is set,
// DispatchWindowMessage drops what the queue still holds.
bool windowDestroyed = false;

// Null until both the application object and its engine control exist.
CGameCanvas* Canvas()
{
    if (theApp == nullptr || !theApp->engineControl)
        return nullptr;
    return theApp->engineControl->GetCanvas();
}

// A result of -1 is the Win32 way for WM_CREATE to refuse the window; here it means that the menu
// bar could not be made.
void OnCreate(WindowHandle window, intptr_t& result)
{
    windowDestroyed = false;
    // Starting from a fresh structure keeps values of an earlier window out of the fields not set
    // below.
    menuBarInfo = MenuBarInfo{};
    menuBarInfo.size = 36;
    menuBarInfo.parent = window;
    menuBarInfo.flags = 1;
    menuBarInfo.toolBarId = 0;
    menuBarInfo.instance = 1;
    if (!ShellCreateMenuBar(menuBarInfo)) {
        result = -1;
        return;
    }
    // The message id registered here is the one MainWndProc answers by suspending the program.
    ShellNotifyWindow(0x80000002u, u"System\\State\\Phone", u"Status", window, host::WM_PHONE_STATUS, 0);
    result = 0;
}

void OnKeyDown(uintptr_t code)
{
    // The canvas gets the key before the close is decided, so Escape and Home reach the engine
    // too.
    if (CGameCanvas* canvas = Canvas())
        canvas->KeyDown(static_cast<int>(code));
    if (code == kVkReturn || (code >= kVkLeft && code <= kVkDown) || code == kVkTalk || code == kVkEnd)
        return;
    // Back and Home both end the program; the phone's home screen then shows.
    if (code == kVkEscape || code == kVkHome)
        PostCloseMessage();
}

intptr_t OnKeyUp(WindowHandle window, uintptr_t code, intptr_t lParam)
{
    // Talk and End suspend on the release, which the canvas then does not see. The soft keys are
    // left out because their releases come through OnHotKey.
    if (!IsEngineRunning())
        return DefWindowProc(window, host::WM_KEYUP, code, lParam);
    if (code == kVkTalk || code == kVkEnd)
        SuspendApp(true);
    else if (code != kVkSoft1 && code != kVkSoft2)
        Canvas()->KeyUp(static_cast<int>(code));
    return 0;
}

void OnHotKey(uintptr_t wParam, intptr_t lParam)
{
    // The key is in the high word and the modifiers in the low one: 0x00710000 is key 0x71 with no
    // modifier, hence a press.
    const uint32_t key = (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF;
    const uint32_t modifiers = static_cast<uint32_t>(lParam) & 0xFFFF;
    const bool release = (modifiers & host::MOD_KEYUP) != 0;
    if (key != kVkSoft1 && key != kVkSoft2)
        return;
    if (TextInputDialog::IsOpen()) {
        // The soft keys are the dialog's buttons: they act once, on the release.
        if (release) {
            if (key == kVkSoft1)
                TextInputDialog::ApplyIfOpen();
            else
                TextInputDialog::CancelIfOpen();
        }
        return;
    }
    // The dialog was served above this test, so its buttons answer whether or not the engine is
    // running.
    if (!IsEngineRunning())
        return;
    // The canvas is given the hot key's id from wParam, not the key code tested above.
    if (release)
        Canvas()->KeyUp(static_cast<int>(wParam));
    else
        Canvas()->KeyDown(static_cast<int>(wParam));
}

int StylusCoordinate(uint32_t value)
{
    return static_cast<int>(isHighResolution ? value * 2 : value);
}

}  // namespace

bool TextInputDialogRefocus()
{
    if (!TextInputDialog::IsOpen())
        return false;
    TextInputDialog::Refocus();
    return true;
}

// Zero stands for handled; WM_CREATE can also return -1.
intptr_t MainWndProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case host::WM_CREATE: {
        intptr_t result = 0;
        OnCreate(window, result);
        return result;
    }
    case host::WM_DESTROY:
        host::MainQueue().Post(host::WM_QUIT, 0);
        return 0;
    case host::WM_ACTIVATE:
        // The low word is the activation state, zero when the window loses it. Focus messages may
        // report the same change, so a suspend or resume can be asked for twice.
        if ((wParam & 0xFFFF) != 0) {
            SetFullScreen(window);
            ResumeApp(true);
        } else {
            SuspendApp(true);
        }
        return 0;
    case host::WM_SETFOCUS:
        ResumeApp(true);
        return 0;
    case host::WM_KILLFOCUS:
        SuspendApp(true);
        return 0;
    case host::WM_PAINT:
        if (IsEngineRunning())
            return 0;
        return DefWindowProc(window, message, wParam, lParam);
    case host::WM_SETTINGCHANGE:
        return 0;
    case host::WM_KEYDOWN:
        OnKeyDown(wParam);
        return 0;
    case host::WM_KEYUP:
        return OnKeyUp(window, wParam, lParam);
    case host::WM_COMMAND:
        if (IsEngineRunning())
            TextInputDialog::OnCommand(static_cast<uint32_t>(wParam & 0xFFFF));
        return 0;
    case host::WM_MOUSEMOVE:
        OnStylusMove(wParam);
        return 0;
    case host::WM_LBUTTONDOWN:
        OnStylusDown(wParam, lParam);
        return 0;
    case host::WM_LBUTTONUP:
        OnStylusUp(wParam, lParam);
        return 0;
    case host::WM_HOTKEY:
        OnHotKey(wParam, lParam);
        return 0;
    case host::WM_PHONE_STATUS:
        SuspendApp(true);
        return 0;
    // Each link down to the sound manager is tested, since a notice may come while one of them
    // does not exist.
    case host::WM_PLAYER_STATUS:
        if (theApp != nullptr && theApp->engineControl) {
            EngineContext* context = theApp->engineControl->GetContext();
            if (context != nullptr && context->soundManager)
                context->soundManager->OnPlayerStatus(wParam, lParam);
        }
        return DefWindowProc(window, message, wParam, lParam);
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t)
{
    switch (message) {
    case host::WM_CLOSE:
        // The flag is set before the nested call, so a second WM_CLOSE posts no second quit
        // message. MainWndProc is called directly because DispatchWindowMessage would now drop the
        // message.
        if (!windowDestroyed) {
            windowDestroyed = true;
            MainWndProc(window, host::WM_DESTROY, 0, 0);
        }
        return 0;
    case host::WM_HOST_RAISE:
        if (host::Window* w = host::MainWindow())
            w->Raise();
        Log(kLogInfo, "window brought to the front by another start");
        // A window brought to the front is activated, as on the phone.
        host::MainQueue().Post(host::WM_ACTIVATE, host::WA_ACTIVE);
        return 0;
    default:
        return 0;
    }
}

void DispatchWindowMessage(const host::Message& message)
{
    // A destroyed window receives nothing more; the quit message is on its way.
    if (windowDestroyed)
        return;
    MainWndProc(kMainWindowHandle, message.id, message.wParam, message.lParam);
}

bool IsMainWindowDestroyed()
{
    return windowDestroyed;
}

void SetFullScreen(WindowHandle window)
{
    ShellFullScreen(window, kFullScreenHideTaskBarAndStart);
    // The desktop has no task bar to put behind the window, and the menu bar draws nothing that
    // would need moving off the screen. The soft keys become the window's hot keys, so that
    // their releases reach it too (a plain key's release of 0x70 and 0x71 is ignored).
    for (uintptr_t key : {kVkSoft1, kVkSoft2})
        ShellMenuBarOverrideKey(menuBarInfo.menuBar, static_cast<uint32_t>(key), kOverrideSoftKey);
}

void OnStylusDown(uintptr_t, intptr_t lParam)
{
    CGameCanvas* canvas = Canvas();
    if (canvas == nullptr)
        return;
    // x is the low word and y the high one: 0x00320064 is (100, 50), or (200, 100) on a
    // high-resolution screen.
    int x = StylusCoordinate(static_cast<uint32_t>(lParam) & 0xFFFF);
    int y = StylusCoordinate((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
    canvas->PointerEvent(1, &x, &y, true, false);
}

void OnStylusUp(uintptr_t, intptr_t lParam)
{
    CGameCanvas* canvas = Canvas();
    if (canvas == nullptr)
        return;
    int x = StylusCoordinate(static_cast<uint32_t>(lParam) & 0xFFFF);
    int y = StylusCoordinate((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
    canvas->PointerEvent(1, &x, &y, false, true);
}

// The message is only a signal: the positions come from the window's own list. A wParam of zero
// means that no button is held, and such a move is ignored.
void OnStylusMove(uintptr_t wParam)
{
    CGameCanvas* canvas = Canvas();
    host::Window* window = host::MainWindow();
    if (canvas == nullptr || wParam == 0 || window == nullptr)
        return;
    host::MovePoint points[kMaxMovePoints];
    const int n = window->TakeMovePoints(points, kMaxMovePoints);
    for (int i = 0; i < n; ++i) {
        // Quarter pixels.
        int x = StylusCoordinate(static_cast<uint32_t>(points[i].x / 4));
        // The division comes before the doubling, so 403 quarter pixels become 100, then 200 in
        // high resolution, and the fraction is lost.
        int y = StylusCoordinate(static_cast<uint32_t>(points[i].y / 4));
        canvas->PointerEvent(1, &x, &y, false, false);
    }
}

namespace {

CAudioPlayer* StreamPlayer()
{
    return theApp != nullptr ? theApp->streamPlayer : nullptr;
}

}  // namespace

bool StreamPlayerOpen(const CString8& url)
{
    CAudioPlayer* player = StreamPlayer();
    if (player == nullptr)
        return false;
    // The URL reaches the server byte for byte: nothing formats it, so "%" stays as it is.
    CString16 wide;
    url.ToWide(wide);
    // The old stream is closed first, so it is gone even when the new one fails to open.
    AudioPlayerClose(player);
    return AudioPlayerOpenUrl(player, wide.CStr()) != 0;
}

void StreamPlayerClose()
{
    if (CAudioPlayer* player = StreamPlayer())
        AudioPlayerClose(player);
}

void StreamPlayerPlay()
{
    if (CAudioPlayer* player = StreamPlayer())
        AudioPlayerPlay(player);
}

void StreamPlayerStop()
{
    if (CAudioPlayer* player = StreamPlayer())
        AudioPlayerStop(player);
}

void StreamPlayerSetVolume(int32_t percent)
{
    CAudioPlayer* player = StreamPlayer();
    if (player == nullptr)
        return;
    // 64 bits keep a large percentage from overflowing before the clamp. 50 gives 32767; negative
    // values end at 0 and those above 100 at 65535.
    const int64_t scaled = static_cast<int64_t>(percent) * 65535 / 100;
    const uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(scaled, 0, 65535));
    // Both halves of the word carry the same level: 50 percent is sent as 0x7FFF7FFF.
    AudioPlayerSetVolume(player, v | (v << 16), 1);
}
