// The window procedure on a running engine: keys reach the canvas before the shell acts on
// them, Back and Home close, Talk and End suspend on their release, focus suspends and resumes
// unless the text-input dialog holds it, and the soft keys drive the dialog.
#include "platform/window_proc.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine_harness.h"
#include "host/window.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"

namespace {

constexpr uintptr_t kBack = 0x1B;
constexpr uintptr_t kHome = 0x5B;
constexpr uintptr_t kTalk = 0x72;
constexpr uintptr_t kEnd = 0x73;
constexpr uintptr_t kSoft1 = 0x70;
constexpr uintptr_t kSoft2 = 0x71;

class WindowProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = host::CreateHeadlessWindow({}, nullptr);
        host::SetMainWindow(window_.get());
        harness_ = std::make_unique<EngineHarness>("engine_keys");
        ASSERT_TRUE(harness_->Start());
        app_.engineControl = std::move(harness_->control);
        theApp = &app_;
        TextInputDialog::SetOwner(app_.engineControl.get(), kMainWindowHandle);
        lines_ = {"hello"};
        TextInputDialog::SetLineAccess([this](int32_t line, CString8& out) { out = lines_.at(static_cast<size_t>(line)).c_str(); },
                                       [this](int32_t line, const CString8& text) { lines_.at(static_cast<size_t>(line)) = text.CStr(); });
        suspended = true;
        ResumeApp(false);
        host::MainQueue().Clear();
    }

    void TearDown() override
    {
        TextInputDialog::Close();
        TextInputDialog::SetOwner(nullptr, kMainWindowHandle);
        TextInputDialog::SetLineAccess(nullptr, nullptr);
        app_.engineControl.reset();
        theApp = nullptr;
        suspended = true;
        isHighResolution = false;
        harness_.reset();
        host::SetMainWindow(nullptr);
        host::MainQueue().Clear();
        host::ClearHotKeys();
    }

    intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0)
    {
        return MainWndProc(kMainWindowHandle, message, wParam, lParam);
    }

    CGameCanvas* Canvas() { return app_.engineControl->GetCanvas(); }
    bool EngineSuspended() { return app_.engineControl->IsSuspended(); }

    bool ClosePosted()
    {
        host::Message m;
        bool close = false;
        while (host::MainQueue().Peek(m))
            close = close || m.id == host::WM_CLOSE;
        return close;
    }

    std::unique_ptr<host::Window> window_;
    std::unique_ptr<EngineHarness> harness_;
    CWinCEApp app_;
    std::vector<std::string> lines_;
};

TEST_F(WindowProcTest, BackAndHomeCloseAfterTheCanvasSawTheKey)
{
    for (uintptr_t key : {kBack, kHome}) {
        EXPECT_EQ(Send(host::WM_KEYDOWN, key), 0);
        EXPECT_EQ(Canvas()->GetLastKey(), static_cast<int>(key));
        EXPECT_TRUE(ClosePosted()) << key;
    }
    for (uintptr_t key : {uintptr_t{0x0D}, uintptr_t{0x25}, uintptr_t{0x28}, kTalk, kEnd, uintptr_t{'5'}}) {
        Send(host::WM_KEYDOWN, key);
        EXPECT_EQ(Canvas()->GetLastKey(), static_cast<int>(key));
        EXPECT_FALSE(ClosePosted()) << key;
    }
    EXPECT_FALSE(suspended);
}

TEST_F(WindowProcTest, TalkAndEndSuspendOnTheirRelease)
{
    for (uintptr_t key : {kTalk, kEnd}) {
        Send(host::WM_KEYDOWN, key);
        EXPECT_FALSE(suspended) << "the press is an ordinary key";
        Send(host::WM_KEYUP, key);
        EXPECT_TRUE(suspended);
        EXPECT_TRUE(EngineSuspended());
        Send(host::WM_SETFOCUS);
        EXPECT_FALSE(suspended);
        EXPECT_FALSE(EngineSuspended());
    }
    // Phone status, focus loss and deactivation suspend as well; activation resumes.
    for (uint32_t message : {host::WM_PHONE_STATUS, host::WM_KILLFOCUS, host::WM_ACTIVATE}) {
        Send(message, host::WA_INACTIVE);
        EXPECT_TRUE(suspended) << message;
        Send(message, host::WA_INACTIVE);  // level-triggered: a second one changes nothing
        EXPECT_TRUE(suspended);
        Send(host::WM_ACTIVATE, host::WA_ACTIVE);
        EXPECT_FALSE(suspended) << message;
    }
}

TEST_F(WindowProcTest, SoftKeysAreKeysOrTheDialogsButtons)
{
    // Without the dialog: the press and the release reach the canvas with wParam as the code.
    Send(host::WM_HOTKEY, 0x31, static_cast<intptr_t>(kSoft1 << 16));
    EXPECT_EQ(Canvas()->GetLastKey(), 0x31);
    Send(host::WM_KEYUP, kSoft1);  // as a plain key the release is ignored
    // With the dialog open: the press is ignored and the release applies or cancels once.
    for (uintptr_t key : {kSoft1, kSoft2}) {
        SCOPED_TRACE(key);
        lines_ = {"hello"};
        ASSERT_TRUE(TextInputDialog::Show(0, 20, 0));
        EXPECT_TRUE(suspended) << "the dialog suspends the application";
        Send(host::WM_SETFOCUS);
        EXPECT_TRUE(suspended) << "the dialog keeps the focus";
        EXPECT_TRUE(TextInputDialog::IsOpen());
        Send(host::WM_HOTKEY, key, static_cast<intptr_t>(key << 16));
        EXPECT_TRUE(TextInputDialog::IsOpen()) << "the press does nothing";
        Send(host::WM_HOTKEY, key, static_cast<intptr_t>((key << 16) | host::MOD_KEYUP));
        EXPECT_FALSE(TextInputDialog::IsOpen());
        Send(host::WM_HOTKEY, key, static_cast<intptr_t>((key << 16) | host::MOD_KEYUP));
        Send(host::WM_SETFOCUS);
        EXPECT_FALSE(suspended);
    }
}

// The window's activation takes the soft keys as hot keys, so that their releases reach it; a new
// menu bar (the window made again) has none.
TEST_F(WindowProcTest, ActivationTakesTheSoftKeysAsHotKeys)
{
    Send(host::WM_CREATE);
    for (int key : {0x70, 0x71, 0x72, 0x0D})
        EXPECT_FALSE(host::IsHotKey(key)) << key;
    Send(host::WM_ACTIVATE, host::WA_ACTIVE);
    EXPECT_TRUE(host::IsHotKey(0x70));
    EXPECT_TRUE(host::IsHotKey(0x71));
    EXPECT_FALSE(host::IsHotKey(0x72));
    EXPECT_FALSE(host::IsHotKey(0x0D));
    // The press and the release of soft key 1 reach the canvas, a second press too.
    host::MainQueue().Clear();
    for (bool down : {true, false, true, false}) {
        host::PostKeyMessage(0x70, down);
        host::Message m;
        ASSERT_TRUE(host::MainQueue().Peek(m));
        EXPECT_EQ(m.id, host::WM_HOTKEY);
        DispatchWindowMessage(m);
        EXPECT_EQ(app_.engineControl->GetContext()->input.keyHeld[30] != 0, down) << "the any-key slot follows";
    }
    Send(host::WM_CREATE);
    EXPECT_FALSE(host::IsHotKey(0x70));
}

TEST_F(WindowProcTest, CommandsAndCloseAndPlayerStatus)
{
    ASSERT_TRUE(TextInputDialog::Show(0, 20, 0));
    EXPECT_EQ(Send(host::WM_COMMAND, 103), 0);
    EXPECT_FALSE(TextInputDialog::IsOpen()) << "103 cancels";
    EXPECT_EQ(Send(host::WM_PLAYER_STATUS, 1, 2), 0);
    EXPECT_EQ(Send(host::WM_PAINT), 0);
    EXPECT_EQ(Send(host::WM_SETTINGCHANGE), 0);
    EXPECT_EQ(Send(host::WM_CREATE), 0);
    EXPECT_EQ(menuBarInfo.size, 36u);
    EXPECT_EQ(menuBarInfo.menuBar, kMenuBarHandle);

    // Without an engine the key release falls to the default handling and nothing breaks.
    auto control = std::move(app_.engineControl);
    Send(host::WM_KEYUP, kTalk);
    Send(host::WM_KEYDOWN, kBack);
    Send(host::WM_LBUTTONDOWN, 0, host::MakePointParam(3, 4));
    Send(host::WM_MOUSEMOVE, host::MK_LBUTTON, 0);
    EXPECT_TRUE(ClosePosted());
    app_.engineControl = std::move(control);
}

TEST_F(WindowProcTest, StylusPointsReachTheCanvasDoubledOnAFineScreen)
{
    for (bool hires : {false, true}) {
        SCOPED_TRACE(hires);
        isHighResolution = hires;
        const int k = hires ? 2 : 1;
        EngineContext* context = app_.engineControl->GetContext();
        Send(host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MakePointParam(10, 20));
        EXPECT_TRUE(Canvas()->IsPenDown());
        EXPECT_EQ(context->input.pointerX[0], 10 * k);
        EXPECT_EQ(context->input.pointerY[0], 20 * k);
        // Move points come in quarter pixels; one move message reads all of them.
        window_->AddMovePoint({44, 88});
        window_->AddMovePoint({51, 95});
        Send(host::WM_MOUSEMOVE, host::MK_LBUTTON, host::MakePointParam(12, 23));
        EXPECT_EQ(context->input.pointerX[0], 12 * k);
        EXPECT_EQ(context->input.pointerY[0], 23 * k);
        host::MovePoint left[4];
        EXPECT_EQ(window_->TakeMovePoints(left, 4), 0) << "every gathered point was read";
        Send(host::WM_LBUTTONUP, 0, host::MakePointParam(12, 23));
        EXPECT_FALSE(Canvas()->IsPenDown());
    }
}

}  // namespace
