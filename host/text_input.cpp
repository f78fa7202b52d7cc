/*
 * Draws a modal text editor straight into the window's raw frame buffer and turns typed
 * characters, keys, stylus releases and script answers into edits or WM_COMMAND posts. One shared
 * state holds the text, the content, the font and a copy of the frame. Opening saves that frame,
 * fills the state, draws, then takes waiting script answers; typing edits the text and redraws;
 * closing puts the saved frame back. A button press only posts its command, so the box stays open
 * until CloseTextInputBox is called.
 */
#include "host/text_input.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/phone_book.h"
#include "host/text_input_font.h"
#include "host/text_input_sdl.h"
#include "host/utf.h"
#include "host/window.h"

namespace host {

namespace {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

constexpr Rgb kEditBackground{255, 255, 255};
constexpr Rgb kEditText{0, 0, 0};
constexpr Rgb kSelection{10, 36, 106};
constexpr Rgb kSelectedText{255, 255, 255};
constexpr Rgb kBorder{64, 64, 64};
constexpr Rgb kButtonFace{212, 208, 200};
constexpr Rgb kDefaultButtonFace{226, 222, 214};

// Checks nothing, so callers must keep x and y inside the frame.
uint8_t* PixelAt(RawFrameBuffer& f, int x, int y)
{
    return f.pixels + static_cast<ptrdiff_t>(y) * f.yStride + static_cast<ptrdiff_t>(x) * f.xStride;
}

Rgb GetPixel(RawFrameBuffer& f, int x, int y)
{
    const uint8_t* p = PixelAt(f, x, y);
    if (f.format == RawFormat::Xrgb8888) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
    }
    // Five- and six-bit channels are stretched to 0..255: 31 becomes 255 and 16 becomes 131.
    // PutPixel's shift gives the same bits back (131 >> 3 is 16), so reading and writing a pixel
    // does not change it.
    uint16_t v;
    std::memcpy(&v, p, 2);
    if (f.format == RawFormat::Rgb555)
        return {((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31};
    return {((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31};
}

void PutPixel(RawFrameBuffer& f, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= f.width || y >= f.height)
        return;
    uint8_t* p = PixelAt(f, x, y);
    if (f.format == RawFormat::Xrgb8888) {
        const uint32_t v = (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) |
                           static_cast<uint32_t>(c.b);
        std::memcpy(p, &v, 4);
        return;
    }
    // The low bits of each channel are dropped: as 5-6-5, kSelection (10, 36, 106) becomes 1, 9,
    // 13, which packs to 0x092D.
    uint16_t v;
    if (f.format == RawFormat::Rgb555)
        v = static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
    else
        v = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    std::memcpy(p, &v, 2);
}

// A rectangle whose edges have crossed, as Clipped can return, paints nothing.
void FillRect(RawFrameBuffer& f, const BoxRect& r, Rgb c)
{
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, f.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, f.width); ++x)
            PutPixel(f, x, y, c);
}

// Text that runs past the edit box is cut at its edge, like the glyphs themselves.
BoxRect Clipped(const BoxRect& r, const BoxRect& clip)
{
    return {std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
            std::min(r.bottom, clip.bottom)};
}

void FrameRect(RawFrameBuffer& f, const BoxRect& r, Rgb c)
{
    FillRect(f, {r.left, r.top, r.right, r.top + 1}, c);
    FillRect(f, {r.left, r.bottom - 1, r.right, r.bottom}, c);
    FillRect(f, {r.left, r.top, r.left + 1, r.bottom}, c);
    FillRect(f, {r.right - 1, r.top, r.right, r.bottom}, c);
}

// The bitmap's top row lands g.top pixels above the baseline: with baseline 20 and top 12, row 0
// goes to y 8. The frame's bounds are tested besides the clip because GetPixel does not test them.
void DrawGlyph(RawFrameBuffer& f, const BoxGlyph& g, int penX, int baseline, Rgb c, const BoxRect& clip)
{
    for (int y = 0; y < g.height; ++y) {
        const int py = baseline - g.top + y;
        if (py < clip.top || py >= clip.bottom)
            continue;
        for (int x = 0; x < g.width; ++x) {
            const int px = penX + g.left + x;
            if (px < clip.left || px >= clip.right || px < 0 || py < 0 || px >= f.width || py >= f.height)
                continue;
            const int a = g.coverage[static_cast<size_t>(y * g.width + x)];
            if (a == 0)
                continue;
            // Coverage mixes the text colour with what is already there, so the background must be
            // painted first. Black at coverage 128 over white gives 255 * 127 / 255 = 127.
            const Rgb under = GetPixel(f, px, py);
            PutPixel(f, px, py,
                     {(c.r * a + under.r * (255 - a)) / 255, (c.g * a + under.g * (255 - a)) / 255,
                      (c.b * a + under.b * (255 - a)) / 255});
        }
    }
}

// Joins surrogate pairs, so D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate
// without its partner is passed on as it is.
std::u32string CodePoints(std::u16string_view text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

int TextWidth(TextInputFont& font, std::u16string_view text)
{
    int w = 0;
    for (char32_t c : CodePoints(text))
        w += font.Glyph(c).advance;
    return w;
}

struct BoxState {
    bool open = false;
    // Set once a script answer has applied or cancelled this opening. The box is still open then,
    // so this flag is what keeps TakeAnswer from using up the next box's answer.
    bool answered = false;
    TextInputBoxContent content;
    TextEditState edit;
    std::vector<uint8_t> savedRows;  // the frame under the box, row by row
    TextInputFont font;
    // The size last passed to font.Load; the font outlives a closed box.
    int fontPixels = 0;
};

BoxState& State()
{
    // Never deleted, so the state stays usable while other statics are destroyed at exit.
    static BoxState* state = new BoxState();
    return *state;
}

int RowBytes(const RawFrameBuffer& f)
{
    return f.width * (f.bitsPerPixel > 16 ? 4 : 2);
}

void SaveFrame(RawFrameBuffer& f, std::vector<uint8_t>& rows)
{
    const int row = RowBytes(f);
    rows.resize(static_cast<size_t>(row) * static_cast<size_t>(f.height));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            std::memcpy(&rows[static_cast<size_t>(y) * row + static_cast<size_t>(x) * (row / f.width)],
                        PixelAt(f, x, y), static_cast<size_t>(row / f.width));
}

void RestoreFrame(RawFrameBuffer& f, const std::vector<uint8_t>& rows)
{
    const int row = RowBytes(f);
    // A frame whose byte size has changed since the save is left alone; the copy would otherwise
    // run past the saved rows or misplace them.
    if (rows.size() != static_cast<size_t>(row) * static_cast<size_t>(f.height))
        return;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            std::memcpy(PixelAt(f, x, y), &rows[static_cast<size_t>(y) * row + static_cast<size_t>(x) * (row / f.width)],
                        static_cast<size_t>(row / f.width));
}

void Redraw()
{
    BoxState& s = State();
    Window* window = MainWindow();
    if (!s.open || window == nullptr)
        return;
    RawFrameBuffer& f = *window->GetRawFrameBuffer();
    DrawTextInputBox(f, s.edit, s.content);
    window->Present();
}

// Takes the waiting script answers into the open box: typed text, up to an answer that is typed
// and applied, or cancels; the answers after it wait for the next box.
void TakeAnswer()
{
    BoxState& s = State();
    std::string text;
    TextAnswerKind kind = TextAnswerKind::Apply;
    while (s.open && !s.answered && TakeScriptTextAnswer(text, kind)) {
        const bool cancelled = kind == TextAnswerKind::Cancel;
        Window* window = MainWindow();
        const bool desktop = window != nullptr && !window->IsHeadless();
        if (kind == TextAnswerKind::Type) {
            if (!desktop || !TypeSdlText(text))
                TextInputBoxType(Utf8ToUtf16(text));
            continue;
        }
        // Set before anything is typed or pressed, so a call back into TakeAnswer on the way
        // leaves the next answer waiting.
        s.answered = true;
        if (desktop && TypeSdlAnswer(text, cancelled))
            return;
        if (!cancelled)
            TextInputBoxType(Utf8ToUtf16(text));
        TextInputBoxPress(cancelled ? kTextInputCancelId : kTextInputApplyId);
    }
}

}  // namespace

// The opening text is taken whole even when it is longer than maxLength, which limits typing
// alone. Empty text starts unselected, so the caret shows at once.
void TextEditState::Reset(std::u16string text, int maxLength, TextInputFilter filter)
{
    text_ = std::move(text);
    maxLength_ = maxLength;
    filter_ = std::move(filter);
    allSelected_ = !text_.empty();
}

namespace {

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool TextEditState::Type(char16_t ch)
{
    // The filter sees Backspace too, so one that refuses 8 also blocks erasing.
    if (filter_ && !filter_(ch))
        return false;
    if (ch == kBackspace) {
        if (allSelected_) {
            text_.clear();
        } else if (!text_.empty()) {
            // A character beyond the basic plane is two units and goes as one.
            const size_t n = text_.size();
            const bool pair = n >= 2 && IsLowSurrogate(text_[n - 1]) && IsHighSurrogate(text_[n - 2]);
            text_.resize(n - (pair ? 2 : 1));
        }
        allSelected_ = false;
        return true;
    }
    if (ch < 0x20 && ch != '\r' && ch != '\n' && ch != '\t')
        return false;
    // The selection goes before the length is checked, so the replacement has the full maxLength
    // to itself.
    if (allSelected_) {
        text_.clear();
        allSelected_ = false;
    }
    // A first half counts as two units: with 4 units of text and maxLength 5, a plain character
    // fits (5), but a first half would need 6 and is refused.
    if (IsLowSurrogate(ch)) {
        // The second half goes in only after its first, which kept room for it.
        if (text_.empty() || !IsHighSurrogate(text_.back()))
            return false;
    } else if (static_cast<int>(text_.size()) + (IsHighSurrogate(ch) ? 2 : 1) > maxLength_) {
        return false;
    }
    text_.push_back(ch);
    return true;
}

// A refused character is skipped and the rest still tried: "abcd" typed into an empty box of
// length 3 leaves "abc".
void TextEditState::TypeText(std::u16string_view text)
{
    for (char16_t ch : text)
        Type(ch);
}

TextInputLayout LayoutTextInputBox(int width, int height, int scale, int panelTop, int panelBottom)
{
    if (scale < 1)
        scale = 1;
    // Without a panel, a screen 640 high gets the edit box down to 640 * 9 / 20 = 288 and the
    // buttons from 640 - 80 = 560 on.
    int top = panelTop >= 0 ? panelTop * scale : height * 9 / 20;
    int bottom = panelBottom >= 0 ? panelBottom * scale : height - height / 8;
    const int minButtons = std::max(height / 10, 1);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height - minButtons > 0 ? height - minButtons : 0);
    TextInputLayout l;
    l.edit = {0, 0, width, top};
    // The buttons share the edge at width / 2, and Contains leaves out the right edge, so no point
    // hits both.
    l.apply = {0, bottom, width / 2, height};
    l.cancel = {width / 2, bottom, width, height};
    return l;
}

namespace {

int ScaleOf(const RawFrameBuffer& f)
{
    Window* window = MainWindow();
    if (window == nullptr || window->LogicalWidth() <= 0)
        return 1;
    // Rounded down to whole raw pixels per logical pixel: a frame 480 wide over a logical width of
    // 240 gives 2.
    return std::max(1, f.width / window->LogicalWidth());
}

}  // namespace

TextInputLayout CurrentTextInputLayout()
{
    Window* window = MainWindow();
    if (window == nullptr)
        return {};
    const RawFrameBuffer& f = *window->GetRawFrameBuffer();
    const BoxState& s = State();
    return LayoutTextInputBox(f.width, f.height, ScaleOf(f), s.content.panelTop, s.content.panelBottom);
}

void DrawTextInputBox(RawFrameBuffer& f, const TextEditState& edit, const TextInputBoxContent& content)
{
    if (f.pixels == nullptr || f.width <= 0 || f.height <= 0)
        return;
    BoxState& s = State();
    const int pixels = std::max(10, f.height / 20);
    // A height of 640 gives 32 pixel text. Load's result is not needed, as Glyph draws outlines
    // without a face; the size is noted even then, so a failed load is not repeated on each
    // redraw.
    if (s.fontPixels != pixels) {
        s.font.Load(pixels);
        s.fontPixels = pixels;
    }
    TextInputFont& font = s.font;
    const TextInputLayout layout = LayoutTextInputBox(f.width, f.height, ScaleOf(f), content.panelTop, content.panelBottom);

    // The edit box: from the top of the screen to the panel's top.
    const BoxRect box = layout.edit;
    FillRect(f, box, kEditBackground);
    FrameRect(f, box, kBorder);
    const int margin = 3;
    const BoxRect inner{box.left + margin, box.top + margin, box.right - margin, box.bottom - margin};
    int penX = inner.left;
    int baseline = inner.top + font.Ascent();
    const Rgb textColour = edit.AllSelected() ? kSelectedText : kEditText;
    for (char32_t c : CodePoints(edit.Text())) {
        if (c == '\r' || c == '\n') {
            penX = inner.left;
            baseline += font.LineHeight();
            continue;
        }
        const BoxGlyph& g = font.Glyph(c);
        // Lines break between characters, not at words. The second test keeps a glyph wider than
        // the box from leaving an empty line before it.
        if (penX + g.advance > inner.right && penX > inner.left) {
            penX = inner.left;
            baseline += font.LineHeight();
        }
        if (edit.AllSelected())
            FillRect(f, Clipped({penX, baseline - font.Ascent(), penX + g.advance, baseline - font.Ascent() + font.LineHeight()}, inner),
                     kSelection);
        DrawGlyph(f, g, penX, baseline, textColour, inner);
        penX += g.advance;
    }
    if (!edit.AllSelected())  // the caret
        FillRect(f, Clipped({penX, baseline - font.Ascent(), penX + 1, baseline - font.Ascent() + font.LineHeight()}, inner),
                 kEditText);

    // The two buttons side by side below the panel; "Apply" is the default button.
    const std::pair<BoxRect, const std::u16string*> buttons[] = {{layout.apply, &content.applyLabel},
                                                                  {layout.cancel, &content.cancelLabel}};
    bool first = true;
    for (const auto& [r, label] : buttons) {
        FillRect(f, r, first ? kDefaultButtonFace : kButtonFace);
        FrameRect(f, r, kBorder);
        if (first)
            FrameRect(f, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kBorder);
        // The label is centred by its summed advances: 50 pixels in a button from 0 to 240 start
        // at 95. A label wider than its button is cut two pixels inside the edges, which keeps the
        // borders whole.
        const int w = TextWidth(font, *label);
        int x = r.left + (r.right - r.left - w) / 2;
        const int base = r.top + (r.bottom - r.top - font.LineHeight()) / 2 + font.Ascent();
        for (char32_t c : CodePoints(*label)) {
            const BoxGlyph& g = font.Glyph(c);
            DrawGlyph(f, g, x, base, kEditText, {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2});
            x += g.advance;
        }
        first = false;
    }
}

bool OpenTextInputBox(TextInputBoxContent content)
{
    // Must come before SaveFrame, or the old box's pixels would be saved as the frame to restore.
    // A failed opening therefore still leaves the old box closed.
    if (IsTextInputBoxOpen())
        CloseTextInputBox();
    Window* window = MainWindow();
    if (window == nullptr)
        return false;
    RawFrameBuffer& f = *window->GetRawFrameBuffer();
    if (f.pixels == nullptr || f.width <= 0 || f.height <= 0)
        return false;
    BoxState& s = State();
    SaveFrame(f, s.savedRows);
    // Copies out of content, so it has to run before content is moved away.
    s.edit.Reset(content.text, content.maxLength, content.filter);
    s.content = std::move(content);
    s.open = true;
    s.answered = false;
    if (!window->IsHeadless())
        StartSdlTextInput();
    // The listener serves answers that arrive later; the direct TakeAnswer call below takes those
    // already waiting. Both need open set and answered cleared first.
    SetScriptTextAnswerListener(TakeAnswer);
    Redraw();
    TakeAnswer();
    return true;
}

void CloseTextInputBox()
{
    BoxState& s = State();
    if (!s.open)
        return;
    // Cleared first, so a Redraw or an answer set off by the steps below finds the box closed and
    // cannot draw over the restored frame.
    s.open = false;
    SetScriptTextAnswerListener({});
    Window* window = MainWindow();
    if (window == nullptr)
        return;
    if (!window->IsHeadless())
        StopSdlTextInput();
    RestoreFrame(*window->GetRawFrameBuffer(), s.savedRows);
    s.savedRows.clear();
    window->Present();
}

bool IsTextInputBoxOpen()
{
    return State().open;
}

// Closing does not clear the edit state, so the last text can still be read until the next
// opening.
std::u16string TextInputBoxText()
{
    return State().edit.Text();
}

void RefocusTextInputBox()
{
    // Called when the window has the focus again; raising it here could start another round of
    // focus changes.
    Redraw();
}

void TextInputBoxType(std::u16string_view text)
{
    BoxState& s = State();
    if (!s.open)
        return;
    s.edit.TypeText(text);
    Redraw();
}

void TextInputBoxPress(int buttonId)
{
    MainQueue().Post(WM_COMMAND, static_cast<uintptr_t>(buttonId), 0);
}

bool TextInputBoxTakesPointer(bool release, int x, int y)
{
    if (!IsTextInputBoxOpen())
        return false;
    Window* window = MainWindow();
    // Presses and moves are swallowed without effect. At scale 2 the point (10, 290) becomes (20,
    // 580), which lies in an apply button from (0, 560) to (240, 640).
    if (release && window != nullptr) {
        const int scale = ScaleOf(*window->GetRawFrameBuffer());
        const TextInputLayout layout = CurrentTextInputLayout();
        const int rx = x * scale;
        const int ry = y * scale;
        if (layout.apply.Contains(rx, ry))
            TextInputBoxPress(kTextInputApplyId);
        else if (layout.cancel.Contains(rx, ry))
            TextInputBoxPress(kTextInputCancelId);
    }
    return true;
}

bool TextInputBoxTakesKey(int virtualKey, bool down)
{
    if (!IsTextInputBoxOpen())
        return false;
    // Keys act when pressed, and their release is swallowed as well; the soft keys pass through
    // both ways.
    switch (virtualKey) {
    case kVkSoftKey1:
    case kVkSoftKey2:
        return false;
    case kVkBackspace:
        if (down)
            TextInputBoxType(std::u16string(1, kBackspace));
        break;
    case kVkEnter:
        if (down)
            TextInputBoxPress(kTextInputApplyId);
        break;
    case kVkEscape:
        if (down)
            TextInputBoxPress(kTextInputCancelId);
        break;
    default:
        break;
    }
    return true;
}

}  // namespace host
