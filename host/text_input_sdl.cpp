// The text-input box on the SDL window: while it is open an event filter takes the typed text,
// the editing keys and clicks on its buttons before the window's own handling sees them.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/message_queue.h"
#include "host/phone_book.h"
#include "host/text_input.h"
#include "host/text_input_sdl.h"
#include "host/utf.h"
#include "host/window.h"

namespace host {

namespace {

// These two hold what Filter replaced and mean something only while filterInstalled is true;
// StopSdlTextInput hands them back to SDL and clears them.
SDL_EventFilter previousFilter = nullptr;
void* previousData = nullptr;
bool filterInstalled = false;

bool IsSoftKey(SDL_Keycode key)
{
    // The soft keys reach the window procedure, which applies or cancels the open dialog.
    return key == SDLK_F1 || key == SDLK_F2 || key == SDLK_F11;
}

// The frame-buffer pixel under a window point.
bool FramePoint(Uint32 windowId, int wx, int wy, int& x, int& y)
{
    // A window id that no longer exists gives null here, and a window without a renderer gives
    // null next; either way the answer is false and x and y stay untouched.
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
    if (renderer == nullptr)
        return false;
    float lx = 0;
    float ly = 0;
    SDL_RenderWindowToLogical(renderer, wx, wy, &lx, &ly);
    x = static_cast<int>(lx);
    y = static_cast<int>(ly);
    return true;
}

// SDL drops an event when its filter answers 0 and queues it when it answers 1. With the box
// closed this steps aside for the filter it replaced; with the box open that filter is not asked
// at all.
int SDLCALL Filter(void* /*data*/, SDL_Event* e)
{
    if (!IsTextInputBoxOpen())
        return previousFilter != nullptr ? previousFilter(previousData, e) : 1;
    switch (e->type) {
    case SDL_TEXTINPUT:
        TextInputBoxType(Utf8ToUtf16(e->text.text));
        return 0;
    case SDL_TEXTEDITING:
        return 0;
    case SDL_KEYDOWN:
        if (IsSoftKey(e->key.keysym.sym))
            return 1;
        // Backspace acts on key repeats too, so holding it keeps deleting, while Enter and Escape
        // act on the first press only. Keys not listed are swallowed, since their characters
        // arrive separately as SDL_TEXTINPUT.
        switch (e->key.keysym.sym) {
        case SDLK_BACKSPACE:
            TextInputBoxType(std::u16string(1, kBackspace));
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (e->key.repeat == 0)
                TextInputBoxPress(kTextInputApplyId);
            break;
        case SDLK_ESCAPE:
            if (e->key.repeat == 0)
                TextInputBoxPress(kTextInputCancelId);
            break;
        default:
            break;
        }
        return 0;
    // Releases follow the same split as presses, so the window gets both halves of a soft key.
    case SDL_KEYUP:
        return IsSoftKey(e->key.keysym.sym) ? 1 : 0;
    // The buttons act on the release. Window coordinates go through FramePoint first because the
    // layout's rectangles are in frame-buffer pixels.
    case SDL_MOUSEBUTTONUP: {
        Window* window = MainWindow();
        int x = 0;
        int y = 0;
        if (e->button.button == SDL_BUTTON_LEFT && window != nullptr &&
            FramePoint(e->button.windowID, e->button.x, e->button.y, x, y)) {
            const TextInputLayout layout = CurrentTextInputLayout();
            if (layout.apply.Contains(x, y))
                TextInputBoxPress(kTextInputApplyId);
            else if (layout.cancel.Contains(x, y))
                TextInputBoxPress(kTextInputCancelId);
        }
        return 0;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        return 0;
    default:
        return 1;
    }
}

bool VideoRunning()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

}  // namespace

bool StartSdlTextInput()
{
    if (!VideoRunning())
        return false;
    // Without this guard a second start would save Filter as its own predecessor, and Filter would
    // call itself without end once the box closed.
    if (!filterInstalled) {
        if (SDL_GetEventFilter(&previousFilter, &previousData) == SDL_FALSE) {
            previousFilter = nullptr;
            previousData = nullptr;
        }
        SDL_SetEventFilter(Filter, nullptr);
        filterInstalled = true;
    }
    SDL_StartTextInput();
    return true;
}

void StopSdlTextInput()
{
    if (!VideoRunning())
        return;
    SDL_StopTextInput();
    if (filterInstalled) {
        SDL_SetEventFilter(previousFilter, previousData);
        previousFilter = nullptr;
        previousData = nullptr;
        filterInstalled = false;
    }
}

bool InjectSdlText(const std::string& utf8)
{
    if (!VideoRunning())
        return false;
    // Text events of whole characters, as the desktop delivers them.
    size_t at = 0;
    while (at < utf8.size()) {
        // One byte of the event's buffer is kept for the terminating zero. If the cut would fall
        // before a continuation byte, it moves back to the start of that character: with 32-byte
        // buffers, eleven three-byte characters (33 bytes) go out as 30 bytes and then 3.
        size_t n = std::min<size_t>(utf8.size() - at, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
        while (n > 0 && at + n < utf8.size() && (static_cast<unsigned char>(utf8[at + n]) & 0xC0) == 0x80)
            --n;
        // A run of stray continuation bytes can push the cut back to 0; sending one byte keeps the
        // loop moving.
        if (n == 0)
            n = 1;
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::memcpy(e.text.text, utf8.data() + at, n);
        e.text.text[n] = 0;
        // SDL_PushEvent runs the event filter before queueing, so an open box takes the text
        // during this call.
        SDL_PushEvent(&e);
        at += n;
    }
    return true;
}

bool InjectSdlEditKey(EditKey which)
{
    if (!VideoRunning())
        return false;
    const SDL_Keycode sym = which == EditKey::Backspace ? SDLK_BACKSPACE
                            : which == EditKey::Enter   ? SDLK_RETURN
                                                        : SDLK_ESCAPE;
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        SDL_Window* focus = SDL_GetKeyboardFocus();
        e.key.windowID = focus != nullptr ? SDL_GetWindowID(focus) : 0;
        SDL_PushEvent(&e);
    }
    return true;
}

// Takes a frame-buffer point, the reverse of FramePoint, and needs a window with a renderer to
// convert it.
bool InjectSdlClick(int x, int y)
{
    if (!VideoRunning())
        return false;
    SDL_Window* window = SDL_GetKeyboardFocus();
    if (window == nullptr)
        window = SDL_GetMouseFocus();
    if (window == nullptr) {
        // The program has one window; find it by its id.
        for (Uint32 id = 1; id < 16 && window == nullptr; ++id)
            window = SDL_GetWindowFromID(id);
    }
    SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
    if (renderer == nullptr)
        return false;
    int wx = 0;
    int wy = 0;
    // Aiming at the pixel's centre survives the rounding to whole window points. At a scale of 1.5
    // without borders, x = 1 gives 2.25, so 2, which FramePoint turns into 1.33 and so 1; without
    // the half it would give 1, then 0.67 and so 0.
    SDL_RenderLogicalToWindow(renderer, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, &wx, &wy);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = wx;
        e.button.y = wy;
        SDL_PushEvent(&e);
    }
    return true;
}

// Needs the filter installed, so nothing is typed unless StartSdlTextInput has run without a later
// stop.
bool TypeSdlText(const std::string& utf8)
{
    return VideoRunning() && filterInstalled && InjectSdlText(utf8);
}

bool TypeSdlAnswer(const std::string& utf8, bool cancelled)
{
    if (!VideoRunning() || !filterInstalled)
        return false;
    // The text must go before Enter, which applies what the box holds by then. A cancelled answer
    // sends Escape alone, and an empty one sends just Enter.
    if (!cancelled)
        InjectSdlText(utf8);
    return InjectSdlEditKey(cancelled ? EditKey::Escape : EditKey::Enter);
}

}  // namespace host
