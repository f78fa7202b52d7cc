#pragma once

// The text-input dialog: scripts ask the user for a line of text. The current text of one
// text-table line goes into an edit box over the game screen; applying writes the edited text
// back into the line. The engine is suspended while the dialog is open, and the engine
// context's inputDone flag tells the waiting script that the answer is there. The controls are
// the host's (host/text_input.h).

#include <cstdint>
#include <functional>

#include "core/string8.h"
#include "core/shell_ordinals.h"

class CEngineControl;
class CTextTable;

// Text lines of the running engine's text table (null when none runs), as the phone services
// read and write them: a write is kept within the line's place in the table.
void ReadTextLine(CTextTable* table, int32_t line, CString8& out);
void WriteTextLine(CTextTable* table, int32_t line, const CString8& text);

namespace TextInputDialog {

inline constexpr int32_t kEditId = 101;
inline constexpr int32_t kApplyId = 102;
inline constexpr int32_t kCancelId = 103;
// Input modes: 2 numbers (digits, "-", "." and backspace), 5 digits only; bit 0x100 switches
// the input panel's word completion off.
inline constexpr int32_t kModeNumber = 2;
inline constexpr int32_t kModeDigits = 5;
inline constexpr int32_t kModeNoCompletion = 0x100;
// The edit box gives back at most this many characters.
inline constexpr int32_t kMaxTextLength = 254;

void SetOwner(CEngineControl* owner, WindowHandle mainWindow);

// Opens the dialog on a text line; false when it cannot be opened, and then the application
// is resumed again and inputDone set, so that nothing waits for an answer that cannot come.
bool Show(int32_t lineIndex, int32_t maxLength, int32_t inputMode);
void Apply();
void Cancel();
bool ApplyIfOpen();
bool CancelIfOpen();
// The buttons' WM_COMMAND: 102 applies, 103 cancels (true); anything else false.
bool OnCommand(uint32_t command);
bool IsOpen();
// Brings the open dialog back to the front; false when it is closed.
bool Refocus();
void Close();
void SetInputPanel(bool show);
void GetInputPanelRect(ShellRect& out);
// The character filter of the edit box (backspace comes as 8): whether it takes ch.
bool EditProc(char16_t ch);

// How the dialog reads and writes text lines. By default the owner's text table; tests set
// their own. The writer keeps the text within the line.
using LineReader = std::function<void(int32_t line, CString8& out)>;
using LineWriter = std::function<void(int32_t line, const CString8& text)>;
void SetLineAccess(LineReader reader, LineWriter writer);

}  // namespace TextInputDialog
