// The text-input dialog's controls on Linux: an edit box and the "Apply" and "Cancel" buttons,
// drawn over the frame in the raw frame buffer (so screenshots show them) while the engine is
// suspended. The buttons behave as the phone's do: they post WM_COMMAND with their identifier
// to the main queue, and the window procedure hands it to the dialog.
//
// Input: with a display, SDL text input and the keys (Backspace, Enter applies, Escape cancels,
// the mouse on a button); the soft keys still reach the window procedure, which applies on the
// release of the left one and cancels on the right one's. An input script's keys act on the box
// the same way. Its "text ANSWER" is typed into the box character by character and applied,
// "text-cancel" cancels, "type TEXT" types and leaves the box open; an answer given before the
// box opened is used when it opens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/frame_buffer.h"

namespace host {

inline constexpr int kTextInputEditId = 101;
inline constexpr int kTextInputApplyId = 102;
inline constexpr int kTextInputCancelId = 103;
inline constexpr char16_t kBackspace = 8;
// The phone keys the open box acts on.
inline constexpr int kVkBackspace = 0x08;
inline constexpr int kVkEnter = 0x0D;
inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkSoftKey1 = 0x70;
inline constexpr int kVkSoftKey2 = 0x71;

// Whether the box takes a character (Backspace comes as 8); the dialog's character filter.
using TextInputFilter = std::function<bool(char16_t)>;

// The edit box's text and its editing rules: the opening text is selected whole, so the first
// character typed replaces it; at most maxLength characters can be typed.
class TextEditState {
public:
    void Reset(std::u16string text, int maxLength, TextInputFilter filter);
    // One typed character (8 is Backspace); false when the filter or the length refused it.
    bool Type(char16_t ch);
    void TypeText(std::u16string_view text);
    const std::u16string& Text() const { return text_; }
    bool AllSelected() const { return allSelected_; }

private:
    std::u16string text_;
    int maxLength_ = 0;
    bool allSelected_ = false;
    TextInputFilter filter_;
};

// Rectangles of the layout in raw frame-buffer pixels.
struct BoxRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Where the parts of the box sit on a raw screen of width x height pixels: the edit box from the
// top to the input panel's top, the two buttons side by side from the panel's bottom to the
// screen's bottom (at least a tenth of the screen high, so they stay visible when the panel
// reaches the bottom). panelTop and panelBottom are in logical pixels (scale raw pixels each);
// negative: a panel over the middle of the screen.
struct TextInputLayout {
    BoxRect edit;
    BoxRect apply;
    BoxRect cancel;
};
TextInputLayout LayoutTextInputBox(int width, int height, int scale, int panelTop, int panelBottom);

struct TextInputBoxContent {
    std::u16string text;
    int maxLength = 0;
    TextInputFilter filter;
    std::u16string applyLabel = u"Apply";
    std::u16string cancelLabel = u"Cancel";
    int panelTop = -1;  // logical pixels
    int panelBottom = -1;
};

// The layout of the open box on the main window's screen.
TextInputLayout CurrentTextInputLayout();

// Opens the box over the main window; false when there is no main window or screen to draw on.
// Opening again replaces the open box.
bool OpenTextInputBox(TextInputBoxContent content);
// Restores the frame under the box and shows it.
void CloseTextInputBox();
bool IsTextInputBoxOpen();
std::u16string TextInputBoxText();
// Draws the box again and shows it (the window has just come back to the front).
void RefocusTextInputBox();

// Typing into the open box (the back-ends and tests); redraws it.
void TextInputBoxType(std::u16string_view text);
// Posts the button's WM_COMMAND, as a click on it does.
void TextInputBoxPress(int buttonId);
// A phone key (virtual-key code) while the box is open, as the SDL window's keyboard acts on it:
// Backspace erases, Enter applies, Escape cancels, the soft keys go on to the window (which
// applies or cancels on their release) and every other key stays in the box. False when the box
// is closed or the key goes on to the window.
bool TextInputBoxTakesKey(int virtualKey, bool down);
// The stylus while the box is open, as the SDL window's mouse acts on it: a release over a button
// presses it, and nothing reaches the game. x, y in logical screen pixels. False when the box is
// closed.
bool TextInputBoxTakesPointer(bool release, int x, int y);

// Draws the box into a frame buffer (for the back-ends and tests).
void DrawTextInputBox(RawFrameBuffer& frame, const TextEditState& edit, const TextInputBoxContent& content);

}  // namespace host
