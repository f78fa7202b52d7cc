#include "platform/text_input.h"

#include <string>

#include "core/font_code_map.h"
#include "core/log.h"
#include "core/string16.h"
#include "host/text_input.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/win_ce_app.h"

namespace {

constexpr int32_t kMenuBarResource = 106;
constexpr uint32_t kMenuBarFromResource = 0x10;
constexpr int32_t kInputModeNumbers = 7;
constexpr int32_t kInputModeNone = 0;
constexpr uint32_t kWordCompletionOff = 8;

struct DialogState {
    CEngineControl* owner = nullptr;
    WindowHandle mainWindow = 0;
    bool open = false;
    int32_t lineIndex = 0;
    int32_t inputMode = 0;
    TextInputDialog::LineReader reader;
    TextInputDialog::LineWriter writer;
};

DialogState& Dialog()
{
    static DialogState state;
    return state;
}

EngineContext* Context()
{
    CEngineControl* owner = Dialog().owner;
    return owner != nullptr ? owner->GetContext() : nullptr;
}

CTextTable* Lines()
{
    EngineContext* context = Context();
    return context != nullptr ? &context->textTable : nullptr;
}

void ReadLine(int32_t line, CString8& out)
{
    DialogState& d = Dialog();
    if (d.reader)
        d.reader(line, out);
    else
        ReadTextLine(Lines(), line, out);
}

void WriteLine(int32_t line, const CString8& text)
{
    DialogState& d = Dialog();
    if (d.writer)
        d.writer(line, text);
    else
        WriteTextLine(Lines(), line, text);
}

void SetInputDone()
{
    if (EngineContext* context = Context())
        context->platform.inputDone = true;
}

// Closes the dialog after an answer: the panel goes down, the input mode back to none and the
// application resumes.
void Finish()
{
    DialogState& d = Dialog();
    SetInputDone();
    TextInputDialog::Close();
    ShellInputPanelPreference(d.mainWindow, 1);
    ShellSetInputMode(d.mainWindow, kInputModeNone);
    ResumeApp(false);
}

}  // namespace

void ReadTextLine(CTextTable* table, int32_t line, CString8& out)
{
    if (table != nullptr)
        table->GetLine(line, out);
}

void WriteTextLine(CTextTable* table, int32_t line, const CString8& text)
{
    // Kept within the line's room, so that a long answer or name never runs into the lines
    // after it.
    if (table != nullptr)
        table->SetLineClipped(line, text);
}

namespace TextInputDialog {

void SetOwner(CEngineControl* owner, WindowHandle mainWindow)
{
    Dialog().owner = owner;
    Dialog().mainWindow = mainWindow;
}

void SetLineAccess(LineReader reader, LineWriter writer)
{
    Dialog().reader = std::move(reader);
    Dialog().writer = std::move(writer);
}

bool EditProc(char16_t ch)
{
    const int32_t mode = Dialog().inputMode;
    const bool digit = ch >= u'0' && ch <= u'9';
    if (mode == kModeNumber)
        return digit || ch == u'-' || ch == u'.' || ch == host::kBackspace;
    if (mode == kModeDigits)
        return digit;
    return true;
}

bool Show(int32_t lineIndex, int32_t maxLength, int32_t inputMode)
{
    DialogState& d = Dialog();
    Close();
    SuspendApp(false);
    if (d.owner == nullptr) {
        ResumeApp(false);
        return false;
    }

    CString8 line;
    ReadLine(lineIndex, line);
    CString16 wide;
    FontCodesToWide(wide, line);
    d.lineIndex = lineIndex;
    d.inputMode = inputMode;

    ShellRect panel;
    GetInputPanelRect(panel);

    // The soft keys' menu bar; its result is not used.
    MenuBarInfo bar;
    bar.size = 36;
    bar.parent = d.mainWindow;
    bar.flags = kMenuBarFromResource;
    bar.toolBarId = kMenuBarResource;
    bar.instance = 1;
    ShellCreateMenuBar(bar);

    host::TextInputBoxContent content;
    content.text = std::u16string(wide.View());
    content.maxLength = maxLength;
    content.filter = EditProc;
    content.panelTop = panel.top;
    content.panelBottom = panel.bottom;
    if (!host::OpenTextInputBox(std::move(content))) {
        // No answer can come: the wait for it ends at once, the line keeps its text.
        Close();
        SetInputDone();
        ResumeApp(false);
        return false;
    }
    d.open = true;
    if (inputMode == kModeNumber)
        ShellSetInputMode(d.mainWindow, kInputModeNumbers);
    SetInputPanel(true);
    return true;
}

void Apply()
{
    const DialogState& d = Dialog();
    std::u16string text = host::TextInputBoxText();
    if (static_cast<int32_t>(text.size()) > kMaxTextLength)
        text.resize(kMaxTextLength);
    // Through the code table both ways, so the characters of codes 127 to 255 come back as
    // the codes they went out as.
    CString16 wide;
    wide.AssignUnits(text.data(), static_cast<int32_t>(text.size()));
    CString8 codes;
    WideToFontCodes(codes, wide);
    if (codes.IsNull())
        codes = "";
    WriteLine(d.lineIndex, codes);
    Finish();
}

void Cancel()
{
    Finish();
}

bool ApplyIfOpen()
{
    if (!IsOpen())
        return false;
    Apply();
    return true;
}

bool CancelIfOpen()
{
    if (!IsOpen())
        return false;
    Cancel();
    return true;
}

bool OnCommand(uint32_t command)
{
    if (command == static_cast<uint32_t>(kApplyId)) {
        Apply();
        return true;
    }
    if (command == static_cast<uint32_t>(kCancelId)) {
        Cancel();
        return true;
    }
    return false;
}

bool IsOpen()
{
    return Dialog().open;
}

bool Refocus()
{
    if (!IsOpen())
        return false;
    host::RefocusTextInputBox();
    SetInputPanel(true);
    return true;
}

void Close()
{
    DialogState& d = Dialog();
    if (d.open)
        SetInputPanel(false);
    host::CloseTextInputBox();
    d.open = false;
}

void SetInputPanel(bool show)
{
    DialogState& d = Dialog();
    InputPanelInfo info;
    info.size = 48;
    ShellInputPanelInfo(kInputPanelGetInfo, 0, info, 0);
    info.flags = show ? kInputPanelShown : 0;
    if (show && (d.inputMode & kModeNoCompletion) != 0)
        info.flags += kWordCompletionOff;
    ShellInputPanelInfo(kInputPanelSetInfo, 0, info, 0);
    ShellInputPanelPreference(d.mainWindow, show ? 0 : 1);
}

void GetInputPanelRect(ShellRect& out)
{
    InputPanelInfo info;
    info.size = 48;
    ShellInputPanelInfo(kInputPanelGetInfo, 0, info, 0);
    out = info.panel;
}

}  // namespace TextInputDialog
