// The text-input dialog on the headless screen: opening over the frame, the character filters,
// apply and cancel, the code table both ways, script answers and the failures of Show.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/text_input.h"
#include "host/window.h"
#include "core/shell_ordinals.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"

namespace {

class TextInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = host::CreateHeadlessWindow(host::ScreenOptions{}, nullptr);
        ASSERT_TRUE(window->Create("test"));
        host::RawFrameBuffer& f = *window->GetRawFrameBuffer();
        // A frame under the dialog: every pixel different from its neighbours.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint16_t v = static_cast<uint16_t>(x * 7 + y * 131);
                std::memcpy(f.pixels + y * f.yStride + x * f.xStride, &v, 2);
            }
        frame.assign(f.pixels, f.pixels + f.yStride * f.height);
        host::SetMainWindow(window.get());
        ASSERT_TRUE(harness.Start());
        harness.Context()->platform.inputDone = false;
        TextInputDialog::SetOwner(harness.control.get(), kMainWindowHandle);
        TextInputDialog::SetLineAccess([this](int32_t line, CString8& out) { out = lines[line].c_str(); },
                                       [this](int32_t line, const CString8& text) {
                                           lines[line] = std::string(text.CStr(), static_cast<size_t>(text.GetLength()));
                                       });
        host::ClearScriptTextAnswers();
        host::MainQueue().Clear();
        suspended = false;
    }
    void TearDown() override
    {
        TextInputDialog::Close();
        TextInputDialog::SetLineAccess({}, {});
        TextInputDialog::SetOwner(nullptr, 0);
        host::SetMainWindow(nullptr);
        host::MainQueue().Clear();
        suspended = true;
    }
    bool FrameIntact() const
    {
        const host::RawFrameBuffer& f = *window->GetRawFrameBuffer();
        return std::memcmp(f.pixels, frame.data(), frame.size()) == 0;
    }
    // Runs the WM_COMMAND messages the box posted, as the window procedure does.
    void DispatchCommands()
    {
        host::Message m;
        while (host::MainQueue().Peek(m)) {
            if (m.id == host::WM_COMMAND)
                TextInputDialog::OnCommand(static_cast<uint32_t>(m.wParam));
        }
    }

    EngineHarness harness{"engine_keys"};
    std::unique_ptr<host::Window> window;
    std::vector<uint8_t> frame;
    std::map<int32_t, std::string> lines;
};

TEST_F(TextInput, CancelKeepsTheLineAndRestoresTheFrame)
{
    lines[4] = "abc";
    ASSERT_TRUE(TextInputDialog::Show(4, 20, 0));
    EXPECT_TRUE(TextInputDialog::IsOpen());
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(ShellInputPanelShown());
    EXPECT_EQ(host::TextInputBoxText(), u"abc");
    EXPECT_FALSE(FrameIntact());  // the box is drawn over the frame

    host::TextInputBoxType(u"xyz");
    EXPECT_TRUE(TextInputDialog::CancelIfOpen());
    EXPECT_EQ(lines[4], "abc");
    EXPECT_TRUE(harness.Context()->platform.inputDone);
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_FALSE(suspended);
    EXPECT_FALSE(ShellInputPanelShown());
    EXPECT_TRUE(FrameIntact());
    EXPECT_FALSE(TextInputDialog::CancelIfOpen());
    EXPECT_FALSE(TextInputDialog::ApplyIfOpen());
}

TEST_F(TextInput, FiltersOfTheInputModes)
{
    struct Case {
        int32_t mode;
        const char16_t* typed;
        const char* line;
        int32_t inputMethod;  // while open
    } cases[] = {
        {2, u"1a-.2", "1-.2", 7},
        {2, u"1a-.2\b", "1-.", 7},
        {5, u"1a-.2", "12", 0},
        {5, u"1a-.2\b", "12", 0},  // backspace is swallowed too
        {0, u"1a-.2\b", "1a-.", 0},
        {0x100, u"Hi!", "Hi!", 0},
    };
    for (const Case& c : cases) {
        lines[1] = "old";
        ASSERT_TRUE(TextInputDialog::Show(1, 20, c.mode));
        EXPECT_EQ(ShellInputMode(), c.inputMethod) << c.mode;
        host::TextInputBoxType(c.typed);
        EXPECT_TRUE(TextInputDialog::OnCommand(TextInputDialog::kApplyId));
        EXPECT_EQ(lines[1], c.line) << c.mode;
        EXPECT_EQ(ShellInputMode(), 0);
    }
}

TEST_F(TextInput, TypingReplacesTheSelectionUpToTheLimit)
{
    lines[0] = "abc";
    ASSERT_TRUE(TextInputDialog::Show(0, 4, 0));
    host::TextInputBoxType(u"vwxyz");  // the selected "abc" goes; four characters fit
    EXPECT_EQ(host::TextInputBoxText(), u"vwxy");
    TextInputDialog::Apply();
    EXPECT_EQ(lines[0], "vwxy");

    ASSERT_TRUE(TextInputDialog::Show(0, 10, 0));
    host::TextInputBoxType(u"\b");  // backspace removes the selected text
    EXPECT_EQ(host::TextInputBoxText(), u"");
    EXPECT_FALSE(TextInputDialog::OnCommand(109));
    EXPECT_TRUE(TextInputDialog::OnCommand(TextInputDialog::kCancelId));
}

TEST_F(TextInput, UpperCodesGoBothWaysThroughTheCodeTable)
{
    lines[2] = "\x7f" "caf\xe9";
    ASSERT_TRUE(TextInputDialog::Show(2, 20, 0));
    EXPECT_EQ(host::TextInputBoxText(), u"\u20ac" u"caf\u00e9");
    TextInputDialog::Apply();
    EXPECT_EQ(lines[2], "\x7f" "caf\xe9");

    ASSERT_TRUE(TextInputDialog::Show(2, 20, 0));
    host::TextInputBoxType(u"5\u20ac");
    TextInputDialog::Apply();
    EXPECT_EQ(lines[2], "5\x7f");  // not the low byte 0xAC
}

TEST_F(TextInput, ASecondShowReplacesTheFirstWithoutWriting)
{
    lines[1] = "one";
    lines[2] = "two";
    ASSERT_TRUE(TextInputDialog::Show(1, 20, 0));
    host::TextInputBoxType(u"changed");
    ASSERT_TRUE(TextInputDialog::Show(2, 20, 0));
    EXPECT_EQ(lines[1], "one");
    EXPECT_EQ(host::TextInputBoxText(), u"two");
    TextInputDialog::Apply();
    EXPECT_EQ(lines[2], "two");
    EXPECT_TRUE(FrameIntact());
}

TEST_F(TextInput, FailedShowResumes)
{
    TextInputDialog::SetOwner(nullptr, kMainWindowHandle);
    EXPECT_FALSE(TextInputDialog::Show(0, 10, 0));
    EXPECT_FALSE(suspended);
    EXPECT_FALSE(TextInputDialog::IsOpen());

    TextInputDialog::SetOwner(harness.control.get(), kMainWindowHandle);
    host::SetMainWindow(nullptr);  // nothing to draw the controls on
    EXPECT_FALSE(TextInputDialog::Show(0, 10, 0));
    EXPECT_TRUE(harness.Context()->platform.inputDone);  // a wait for the answer ends at once
    EXPECT_FALSE(suspended);
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_FALSE(TextInputDialog::Refocus());
}

TEST_F(TextInput, ScriptAnswersAreTypedAndApplied)
{
    host::InputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("1 text \"12ab\"\n2 text-cancel\n", error)) << error;

    lines[3] = "x";
    ASSERT_TRUE(TextInputDialog::Show(3, 20, 5));
    script.RunDue(1, false, window.get());  // the answer comes while the box is open
    DispatchCommands();
    EXPECT_EQ(lines[3], "12");  // typed through the digits-only filter
    EXPECT_FALSE(TextInputDialog::IsOpen());

    script.RunDue(2, false, window.get());  // an answer given before the box opens
    ASSERT_TRUE(TextInputDialog::Show(3, 20, 0));
    DispatchCommands();
    EXPECT_EQ(lines[3], "12");
    EXPECT_FALSE(TextInputDialog::IsOpen());
    EXPECT_TRUE(FrameIntact());
}

// A script's keys act on the open box as the window's keyboard does, and its "type" leaves the
// box open; only the soft keys go on to the window (which applies or cancels on them).
TEST_F(TextInput, ScriptKeysActOnTheOpenBox)
{
    const struct {
        const char* script;
        const char* line;      // after it; the box was opened on "x"
        const char16_t* box;   // the box's text when it stays open, else null
        std::vector<uint32_t> posted;  // window messages other than the buttons'
    } cases[] = {
        {"1 type 12\n1 key ENTER\n", "12", nullptr, {}},
        {"1 type 12\n1 key ESCAPE\n", "x", nullptr, {}},
        {"1 type 123\n1 key BACKSPACE\n1 key ENTER\n", "12", nullptr, {}},
        {"1 type 1\n1 key 5\n1 talk\n1 key ENTER\n", "1", nullptr, {}},
        {"1 type 1\n1 type 2\n", "x", u"12", {}},
        {"1 type 1\n1 key SOFT1\n", "x", u"1", {host::WM_KEYDOWN, host::WM_KEYUP}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        host::ClearScriptTextAnswers();
        host::InputScript script;
        std::string error;
        ASSERT_TRUE(script.Parse(c.script, error)) << error;
        lines[3] = "x";
        ASSERT_TRUE(TextInputDialog::Show(3, 20, 0));
        script.RunDue(1, false, window.get());
        std::vector<uint32_t> posted;
        host::Message m;
        while (host::MainQueue().Peek(m)) {
            if (m.id == host::WM_COMMAND)
                TextInputDialog::OnCommand(static_cast<uint32_t>(m.wParam));
            else
                posted.push_back(m.id);
        }
        EXPECT_EQ(lines[3], c.line);
        EXPECT_EQ(TextInputDialog::IsOpen(), c.box != nullptr);
        EXPECT_EQ(posted, c.posted);
        if (c.box != nullptr) {
            EXPECT_EQ(host::TextInputBoxText(), c.box);
        }
        TextInputDialog::Close();
    }
    // With the box closed the keys go to the window.
    EXPECT_FALSE(host::TextInputBoxTakesKey(0x0D, true));
}

TEST(TextInputLayout, EditAbovePanelButtonsBelow)
{
    host::TextInputLayout l = host::LayoutTextInputBox(240, 320, 1, 100, 250);
    EXPECT_EQ(l.edit.bottom, 100);
    EXPECT_EQ(l.apply.top, 250);
    EXPECT_EQ(l.apply.right, 120);
    EXPECT_EQ(l.cancel.left, 120);
    EXPECT_EQ(l.cancel.bottom, 320);
    // A panel reaching the bottom leaves the buttons a tenth of the screen; hires doubles.
    l = host::LayoutTextInputBox(480, 640, 2, 240, 320);
    EXPECT_EQ(l.edit.bottom, 480);
    EXPECT_EQ(l.apply.top, 576);
}

TEST(TextInputEditing, CharactersBeyondTheBasicPlaneStayWhole)
{
    // U+1F600 is two UTF-16 units: it fits whole or not at all, and Backspace takes both.
    const struct {
        int maxLength;
        const char16_t* typed;
        const char16_t* text;
    } cases[] = {
        {2, u"a\U0001F600", u"a"},
        {2, u"a\U0001F600b", u"ab"},
        {3, u"a\U0001F600", u"a\U0001F600"},
        {3, u"a\U0001F600\b", u"a"},
        {3, u"\U0001F600\U0001F600", u"\U0001F600"},
        {9, u"a\xDE00" u"b", u"ab"},  // a second half without its first
    };
    for (const auto& c : cases) {
        host::TextEditState edit;
        edit.Reset(u"", c.maxLength, {});
        edit.TypeText(c.typed);
        EXPECT_EQ(edit.Text(), std::u16string(c.text)) << c.maxLength;
    }
}

TEST(TextInputDrawing, LongTextStaysInsideTheEditBox)
{
    // More lines than the box holds, selected whole (as it opens) and typed (caret at the end):
    // neither the selection nor the caret may paint over the panel's part of the frame.
    const struct {
        bool selected;
        int lines;  // the caret's line lies inside the panel's part
    } cases[] = {{true, 60}, {false, 8}};
    for (const auto& [selected, lines] : cases) {
        std::u16string longText;
        for (int i = 0; i < lines; ++i)
            longText += u"x\n";
        constexpr int kWidth = 240;
        constexpr int kHeight = 320;
        constexpr uint16_t kFrame = 0x1234;
        std::vector<uint16_t> pixels(kWidth * kHeight, kFrame);
        host::RawFrameBuffer f;
        f.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        f.yStride = kWidth * 2;
        f.width = kWidth;
        f.height = kHeight;
        host::TextInputBoxContent content;
        content.panelTop = 100;
        content.panelBottom = 250;
        host::TextEditState edit;
        if (selected) {
            edit.Reset(longText, 1000, {});
        } else {
            edit.Reset(u"", 1000, {});
            edit.TypeText(longText);
        }
        ASSERT_EQ(edit.AllSelected(), selected);
        host::DrawTextInputBox(f, edit, content);
        int painted = 0;
        for (int y = 100; y < 250; ++y)
            for (int x = 0; x < kWidth; ++x)
                painted += pixels[static_cast<size_t>(y * kWidth + x)] != kFrame;
        EXPECT_EQ(painted, 0) << (selected ? "selected" : "caret");
    }
}

}  // namespace
