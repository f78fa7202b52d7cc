// The text-input dialog on a real SDL window (run under a virtual X server by ctest): drawn over the
// frame and saved as a screenshot, typed into with desktop text input, applied and cancelled
// with the keyboard and the mouse, and the engine running again afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine_harness.h"
#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/phone_vibration.h"
#include "host/text_input.h"
#include "host/text_input_sdl.h"
#include "host/sdl_window.h"
#include "host/window.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"
#include "platform/window_proc.h"

namespace {

uint16_t PixelAt(const host::RawFrameBuffer& f, int x, int y)
{
    uint16_t v;
    std::memcpy(&v, f.pixels + y * f.yStride + x * f.xStride, 2);
    return v;
}

class TextInputSdl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("CORVELLO_SDL_TESTS") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display: ctest runs it under a virtual X server";
        ASSERT_TRUE(harness.Start());
        std::string error;
        host::ScreenOptions options;
        options.scale = 2;
        window = host::CreateSdlWindow(options, nullptr, error);
        ASSERT_TRUE(window) << error;
        ASSERT_TRUE(window->Create("Corvello"));
        host::SetMainWindow(window.get());
        host::RawFrameBuffer& f = *window->GetRawFrameBuffer();
        // The game's frame: diagonal stripes.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint16_t v = ((x + y) / 8) % 2 ? 0xF800 : 0x001F;
                std::memcpy(f.pixels + y * f.yStride + x * f.xStride, &v, 2);
            }
        window->Present();
        app.engineControl = std::move(harness.control);
        theApp = &app;
        suspended = false;
        TextInputDialog::SetOwner(app.engineControl.get(), kMainWindowHandle);
        TextInputDialog::SetLineAccess([this](int32_t line, CString8& out) { out = lines[line].c_str(); },
                                       [this](int32_t line, const CString8& text) { lines[line] = text.CStr(); });
        host::MainQueue().Clear();
        host::ClearScriptTextAnswers();
    }
    void TearDown() override
    {
        TextInputDialog::Close();
        TextInputDialog::SetLineAccess({}, {});
        TextInputDialog::SetOwner(nullptr, 0);
        theApp = nullptr;
        suspended = true;
        harness.control = std::move(app.engineControl);
        host::ClearHotKeys();
        host::SetMainWindow(nullptr);
        window.reset();
        host::MainQueue().Clear();
    }
    // The window's events, then the buttons' commands and the soft keys as the window procedure
    // hands them on.
    void Pump()
    {
        window->PumpEvents();
        host::Message m;
        while (host::MainQueue().Peek(m)) {
            if (m.id == host::WM_COMMAND)
                TextInputDialog::OnCommand(static_cast<uint32_t>(m.wParam & 0xFFFF));
            else if (m.id == host::WM_HOTKEY)
                MainWndProc(kMainWindowHandle, m.id, m.wParam, m.lParam);
        }
    }
    int RunFrames(int n)
    {
        CEngineControl* control = app.engineControl.get();
        const int before = control->GetFrameStats()->GetFrameNumber();
        for (int i = 0; i < n; ++i) {
            host::Sleep(static_cast<uint32_t>(control->GetFrameInterval()));
            if (!suspended)
                control->GetCanvas()->Tick();
        }
        return control->GetFrameStats()->GetFrameNumber() - before;
    }

    EngineHarness harness{"engine_keys"};
    CWinCEApp app;
    std::unique_ptr<host::Window> window;
    std::map<int32_t, std::string> lines;
};

TEST_F(TextInputSdl, TypedTextIsAppliedAndTheEngineResumes)
{
    lines[0] = "abc";
    ASSERT_TRUE(TextInputDialog::Show(0, 20, 0));
    EXPECT_TRUE(app.engineControl->IsSuspended());
    EXPECT_EQ(RunFrames(2), 0);

    const host::RawFrameBuffer& f = *window->GetRawFrameBuffer();
    const host::TextInputLayout layout = host::CurrentTextInputLayout();
    ASSERT_GT(layout.edit.bottom, 20);
    ASSERT_LT(layout.edit.bottom, layout.apply.top);
    const std::string shot = (std::filesystem::current_path() / "text_input_dialog.png").string();
    ASSERT_TRUE(window->SaveScreenshot(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 100u);
    // The edit box is white where no text is, the frame shows between the box and the buttons,
    // and the buttons are grey.
    EXPECT_EQ(PixelAt(f, f.width - 5, layout.edit.bottom - 5), 0xFFFF);
    const int midY = (layout.edit.bottom + layout.apply.top) / 2;
    for (int x = 0; x < f.width; x += 17) {
        const uint16_t stripe = ((x + midY) / 8) % 2 ? 0xF800 : 0x001F;
        EXPECT_EQ(PixelAt(f, x, midY), stripe) << x;
    }
    EXPECT_NE(PixelAt(f, layout.apply.left + 3, layout.apply.bottom - 3), 0xF800);
    EXPECT_NE(PixelAt(f, layout.apply.left + 3, layout.apply.bottom - 3), 0x001F);

    ASSERT_TRUE(host::InjectSdlText("Hello \xe2\x82\xac!"));
    ASSERT_TRUE(host::InjectSdlEditKey(host::EditKey::Backspace));
    Pump();
    EXPECT_EQ(host::TextInputBoxText(), u"Hello \u20ac");
    ASSERT_TRUE(host::InjectSdlEditKey(host::EditKey::Enter));
    Pump();
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_EQ(lines[0], "Hello \x7f");
    EXPECT_TRUE(app.engineControl->GetContext()->platform.inputDone);
    EXPECT_FALSE(suspended);
    EXPECT_FALSE(app.engineControl->IsSuspended());
    EXPECT_EQ(RunFrames(3), 3);
}

TEST_F(TextInputSdl, CancelButtonAndScriptAnswer)
{
    lines[1] = "keep";
    ASSERT_TRUE(TextInputDialog::Show(1, 20, 2));
    ASSERT_TRUE(host::InjectSdlText("12x"));
    const host::TextInputLayout layout = host::CurrentTextInputLayout();
    ASSERT_TRUE(host::InjectSdlClick((layout.cancel.left + layout.cancel.right) / 2,
                                     (layout.cancel.top + layout.cancel.bottom) / 2));
    Pump();
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_EQ(lines[1], "keep");
    EXPECT_FALSE(suspended);

    // A script's answer is typed as desktop input, through the numbers filter of mode 2.
    host::InputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("1 text \"-1.5e3\"\n", error)) << error;
    ASSERT_TRUE(TextInputDialog::Show(1, 20, 2));
    script.RunDue(1, false, window.get());
    Pump();
    EXPECT_EQ(lines[1], "-1.53");
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_EQ(RunFrames(2), 2);
}

// The window's soft keys, taken as hot keys as the shown window takes them: the left one's
// release applies the typed text, the right one's cancels; their presses do nothing, and the
// game's key tables see neither.
TEST_F(TextInputSdl, SoftKeysApplyAndCancel)
{
    ASSERT_EQ(MainWndProc(kMainWindowHandle, host::WM_CREATE, 0, 0), 0);
    SetFullScreen(kMainWindowHandle);
    EngineContext* context = app.engineControl->GetContext();
    for (const auto& [key, line] : {std::pair{0x70, "xy"}, std::pair{0x71, "xy"}}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(TextInputDialog::Show(0, 20, 0));
        ASSERT_TRUE(host::InjectSdlText(key == 0x70 ? "xy" : "zzz"));
        ASSERT_TRUE(window->InjectKey(key, true));
        Pump();
        EXPECT_TRUE(TextInputDialog::IsOpen()) << "the press does nothing";
        ASSERT_TRUE(window->InjectKey(key, false));
        Pump();
        EXPECT_FALSE(TextInputDialog::IsOpen());
        EXPECT_EQ(lines[0], line);
        EXPECT_TRUE(context->platform.inputDone);
        EXPECT_FALSE(suspended);
        EXPECT_EQ(context->input.keyHeld[30], 0) << "the game saw no key";
        EXPECT_EQ(context->input.keyPressed[30], 0);
        context->platform.inputDone = false;
    }
}

}  // namespace

namespace {

// With a window the motor also drives a controller's rumble when one is there; without a
// controller (as under Xvfb) it is still recorded.
TEST_F(TextInputSdl, VibrationWithAWindowIsRecorded)
{
    host::VibrationMotor& motor = host::TheVibrationMotor();
    motor.ClearEvents();
    motor.On();
    motor.Off();
    const auto events = motor.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].on);
    EXPECT_FALSE(motor.IsOn());
}

}  // namespace
