// The SDL2 back-end: a real window showing the raw frame buffer integer-scaled and
// letterboxed, the keyboard as the phone's keys and the left mouse button as the stylus.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/clock.h"
#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/phone_launch.h"
#include "host/sdl_window.h"
#include "host/window.h"

namespace host {
namespace {

struct KeyPair {
    SDL_Keycode sdl;
    int phone;
};

// The phone's virtual-key codes for the desktop keys that stand in for its keys.
constexpr KeyPair kKeys[] = {
    {SDLK_LEFT, 0x25}, {SDLK_UP, 0x26}, {SDLK_RIGHT, 0x27}, {SDLK_DOWN, 0x28},
    {SDLK_RETURN, 0x0D}, {SDLK_KP_ENTER, 0x0D}, {SDLK_ESCAPE, 0x1B}, {SDLK_BACKSPACE, 0x08},
    {SDLK_TAB, 0x09}, {SDLK_SPACE, 0x20},
    {SDLK_F1, 0x70}, {SDLK_F2, 0x71}, {SDLK_F3, 0x72}, {SDLK_F4, 0x73},
    {SDLK_F5, 0x74}, {SDLK_F6, 0x75}, {SDLK_F7, 0x76}, {SDLK_F8, 0x77}, {SDLK_F9, 0x78},
    {SDLK_F10, 0x79}, {SDLK_F12, 0x7B},
    {SDLK_HOME, 0x5B},
    // The phone's star and pound keys.
    {SDLK_ASTERISK, 0x77}, {SDLK_KP_MULTIPLY, 0x77}, {SDLK_HASH, 0x78}, {SDLK_KP_HASH, 0x78},
    {SDLK_KP_0, '0'}, {SDLK_KP_1, '1'}, {SDLK_KP_2, '2'}, {SDLK_KP_3, '3'}, {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'}, {SDLK_KP_6, '6'}, {SDLK_KP_7, '7'}, {SDLK_KP_8, '8'}, {SDLK_KP_9, '9'},
};

// Digits and letters run in unbroken order in both code sets, so an offset converts them: SDLK_c
// is two past SDLK_a and gives 'A' + 2, that is 'C'. The rest go through kKeys; -1 marks a key
// without a counterpart, which Translate drops.
int PhoneKey(SDL_Keycode key)
{
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    for (const KeyPair& k : kKeys) {
        if (k.sdl == key)
            return k.phone;
    }
    return -1;
}

// The way back from PhoneKey, for InjectKey. Where several desktop keys share a code, the earliest
// table entry wins: 0x0D gives SDLK_RETURN and not the keypad's Enter, 0x77 gives SDLK_F8 and not
// the asterisk. Digits are answered before the table, so the keypad's digits are not chosen here.
SDL_Keycode DesktopKey(int phone)
{
    if (phone >= '0' && phone <= '9')
        return SDLK_0 + (phone - '0');
    if (phone >= 'A' && phone <= 'Z')
        return SDLK_a + (phone - 'A');
    for (const KeyPair& k : kKeys) {
        if (k.phone == phone)
            return k.sdl;
    }
    return SDLK_UNKNOWN;
}

Uint32 TextureFormat(RawFormat format)
{
    switch (format) {
    case RawFormat::Rgb565:
        return SDL_PIXELFORMAT_RGB565;
    case RawFormat::Rgb555:
        return SDL_PIXELFORMAT_RGB555;
    case RawFormat::Xrgb8888:
        // SDL2's RGB888 is a packed 32-bit format with an unused top byte, not three bytes a
        // pixel, so it matches Xrgb8888.
        return SDL_PIXELFORMAT_RGB888;
    default:
        return SDL_PIXELFORMAT_UNKNOWN;
    }
}

// User input and injected input take one path: both arrive as SDL events, which PumpEvents or
// WaitIdle polls and Translate turns into messages on the main queue. Start has to succeed before
// Create, since Create needs SDL's video part running.
class SdlWindow final : public Window {
public:
    SdlWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script)
        : Window(options), script_(std::move(script))
    {
    }

    // The parts go in the reverse order of their making. SDL_DestroyRenderer frees the renderer's
    // textures too, so destroying the texture after it would touch freed memory. Handles are
    // tested because Create may not have run or may have stopped halfway.
    ~SdlWindow() override
    {
        if (texture_ != nullptr)
            SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr)
            SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr)
            SDL_DestroyWindow(window_);
        if (started_)
            SDL_Quit();
    }

    bool Start(std::string& error)
    {
        // SIGINT and SIGTERM stay ours (host/stop_signal.h): SDL's quit event would wait for a
        // frame that a runaway script never ends.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("cannot start the video system: ") + SDL_GetError() +
                    " (run with --headless where there is no display)";
            return false;
        }
        // Set before the driver check, so that a refusal there still makes the destructor shut SDL
        // down.
        started_ = true;
        // Without a display SDL falls back on a driver that shows nothing: the window would run
        // unseen until killed. Those drivers serve only a user who names one.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (driver != nullptr && (asked == nullptr || asked[0] == '\0') &&
            (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            error = std::string("no display: run with --headless (SDL found only its \"") + driver +
                    "\" video driver; SDL_VIDEODRIVER chooses one)";
            return false;
        }
        return true;
    }

    // On failure the parts already made stay in their members, and the destructor frees them.
    bool Create(const std::string& title) override
    {
        const int w = frameBuffer_.width;
        const int h = frameBuffer_.height;
        int scale = options_.scale;
        // A scale of zero or less asks for the largest whole factor that fits the first display. A
        // 240x320 frame on a usable area of 1920x1040 gets 3: 720x960 fits within 1904x992, while
        // 960x1280 is too high. If the area cannot be read, the scale stays 1.
        if (scale <= 0) {
            scale = 1;
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
                // Leave room for the window's frame.
                while (w * (scale + 1) <= usable.w - 16 && h * (scale + 1) <= usable.h - 48)
                    ++scale;
            }
        }
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w * scale, h * scale,
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr)
            return false;
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr)
            return false;
        // The logical size makes SDL letterbox the picture and also convert the mouse events of
        // this window into frame buffer pixels, which is why ScreenPoint does no scaling by the
        // window's size.
        SDL_RenderSetLogicalSize(renderer_, w, h);
        SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
        Uint32 format = TextureFormat(frameBuffer_.format);
        // A format without an SDL equivalent leaves texture_ null; Create still succeeds, and
        // Present then draws only black.
        if (format != SDL_PIXELFORMAT_UNKNOWN)
            texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, w, h);
        Present();
        return true;
    }

    void PumpEvents() override
    {
        // The script counts the frame under way, one past those done. It runs before the polling,
        // so the events it injects are translated in this same call.
        if (script_)
            script_->RunDue(FramesDone() + 1, false, this);
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0)
            Translate(e);
    }

    // Returns as soon as the main queue holds a message, otherwise after timeoutMs. Events are
    // polled before the time is checked, so even a time-out of 0 handles the input already
    // waiting.
    void WaitIdle(uint32_t timeoutMs) override
    {
        if (script_)
            script_->RunDue(FramesDone() + 1, true, this);
        const uint32_t start = TickCount();
        MessageQueue& queue = MainQueue();
        uint32_t waited = 0;
        while (true) {
            SDL_Event e;
            while (SDL_PollEvent(&e) != 0)
                Translate(e);
            if (queue.Size() != 0)
                return;
            if (waited >= timeoutMs)
                break;
            // Messages from worker threads do not wake SDL, so wait in short slices.
            SDL_WaitEventTimeout(nullptr, 10);
            // Under the virtual clock each slice counts as 10 ms, however long it really took: a
            // time-out of 25 ms ends after three slices. A null event pointer in the wait above
            // leaves the event in SDL's queue for the next poll.
            waited = IsVirtualClock() ? waited + 10 : TickCount() - start;
        }
        // Reached only when the time ran out without a message; the early return above skips this
        // step.
        AdvanceVirtualClock(timeoutMs);
    }

    void Present() override
    {
        // Counted even without a renderer, because ShowFrame compares this number to learn whether
        // anything was presented.
        ++presentCount_;
        if (renderer_ == nullptr)
            return;
        // The clear covers the whole window, so the bars around the scaled picture hold no remains
        // of earlier drawing.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture_ != nullptr) {
            // yStride serves as SDL's pitch, the distance in bytes from one row to the next; it
            // may exceed the visible width of a row.
            SDL_UpdateTexture(texture_, nullptr, frameBuffer_.pixels, frameBuffer_.yStride);
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        }
        SDL_RenderPresent(renderer_);
    }

    void Raise() override
    {
        if (window_ == nullptr)
            return;
        if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0)
            SDL_RestoreWindow(window_);
        // SDL_RaiseWindow does nothing for a hidden window, so showing it has to come first.
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
    }

    bool IsHeadless() const override { return false; }

    // presentsBefore is an earlier reading of the present count. If it was 7 and still is 7, the
    // frame has not been shown and is presented now; at 8 a second present is spared.
    void ShowFrame(uint64_t presentsBefore) override
    {
        if (presentCount_ == presentsBefore)
            Present();
    }

    // Without a desktop the link is only recorded under dataDir, and beforeLeaving is not called
    // here. Otherwise the answer is true only if the launcher reports that it started.
    bool OpenLink(const std::string& link, const std::string& dataDir,
                  const std::function<void()>& beforeLeaving, LinkKind kind) override
    {
        if (!HasDesktop())
            return RecordLink(link, dataDir);
        return links_.Open(link, beforeLeaving, kind) == LinkLauncher::Result::Started;
    }

    void UserReturned() override { links_.Returned(); }
    void RunEnds() override { links_.RunEnds(); }

    void FrameDone(uint32_t frame) override
    {
        Window::FrameDone(frame);
        links_.FrameEnds();
    }

    // False when the code has no desktop key or SDL does not take the event. Success means only
    // that the event is queued: the key message follows once the events are next polled.
    bool InjectKey(int virtualKey, bool down) override
    {
        SDL_Keycode key = DesktopKey(virtualKey);
        if (key == SDLK_UNKNOWN)
            return false;
        // Zeroing leaves the repeat field at 0; Translate would drop the event as a repeat
        // otherwise.
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(window_);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        return SDL_PushEvent(&e) == 1;
    }

    bool InjectPointer(PointerAction action, int x, int y) override
    {
        if (renderer_ == nullptr)
            return false;
        // The mouse's own events at the window point that shows the logical point, so that the
        // window's scaling and the open text-input box see them as they see the user's.
        const int k = options_.hires ? 2 : 1;
        int wx = 0;
        int wy = 0;
        // Scales the point up to frame buffer pixels and aims at the pixel's centre, so that
        // rounding on the way back does not slip to a neighbour. With hires, (10, 20) is sent as
        // (20.5, 40.5), and ScreenPoint halves it to (10, 20) again.
        SDL_RenderLogicalToWindow(renderer_, static_cast<float>(x * k) + 0.5f, static_cast<float>(y * k) + 0.5f, &wx, &wy);
        SDL_Event e{};
        if (action == PointerAction::Move) {
            e.type = SDL_MOUSEMOTION;
            // SDL converts mouse positions only for events that carry the ID of the renderer's
            // window.
            e.motion.windowID = SDL_GetWindowID(window_);
            // Translate ignores motion without the left button held, so an injected move always
            // counts as a drag.
            e.motion.state = SDL_BUTTON_LMASK;
            e.motion.x = wx;
            e.motion.y = wy;
        } else {
            const bool press = action == PointerAction::Press;
            e.type = press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = SDL_GetWindowID(window_);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = press ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = wx;
            e.button.y = wy;
        }
        return SDL_PushEvent(&e) == 1;
    }

    bool InjectFocus(bool gained) override
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window_);
        e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        return SDL_PushEvent(&e) == 1;
    }

private:
    // A point of the window in logical screen pixels, kept inside the screen.
    std::pair<int, int> ScreenPoint(int x, int y) const
    {
        // A drag can leave the picture, so the point is clamped first, in frame buffer pixels, and
        // halved after. In a hires buffer 480 wide, x = 500 becomes 479 and then 239. The buffer
        // must be at least one pixel in each direction for std::clamp.
        x = std::clamp(x, 0, frameBuffer_.width - 1);
        y = std::clamp(y, 0, frameBuffer_.height - 1);
        if (options_.hires) {
            x /= 2;
            y /= 2;
        }
        return {x, y};
    }

    void Translate(const SDL_Event& e)
    {
        MessageQueue& queue = MainQueue();
        switch (e.type) {
        // Closing is only posted as a message; nothing is torn down here.
        case SDL_QUIT:
            queue.Post(WM_CLOSE);
            break;
        // Exposure and resizing redraw at once from the frame buffer, as the program itself may
        // have nothing new to present.
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                queue.Post(WM_SETFOCUS);
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                queue.Post(WM_KILLFOCUS);
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                Present();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The phone's keys do not repeat.
            if (e.key.repeat != 0)
                break;
            // F11 belongs to the window and has no entry in kKeys. Its press toggles full screen,
            // and its release is swallowed as well.
            if (e.key.keysym.sym == SDLK_F11) {
                if (e.type == SDL_KEYDOWN)
                    ToggleFullScreen();
                break;
            }
            int code = PhoneKey(e.key.keysym.sym);
            if (code < 0)
                break;
            PostKeyMessage(code, e.type == SDL_KEYDOWN);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // SDL also makes mouse events out of touches and marks them SDL_TOUCH_MOUSEID; those
            // are left out here and in the motion case.
            if (e.button.button != SDL_BUTTON_LEFT || e.button.which == SDL_TOUCH_MOUSEID)
                break;
            auto [x, y] = ScreenPoint(e.button.x, e.button.y);
            if (e.type == SDL_MOUSEBUTTONDOWN)
                queue.Post(WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(x, y));
            else
                queue.Post(WM_LBUTTONUP, 0, MakePointParam(x, y));
            break;
        }
        case SDL_MOUSEMOTION: {
            if ((e.motion.state & SDL_BUTTON_LMASK) == 0 || e.motion.which == SDL_TOUCH_MOUSEID)
                break;
            auto [x, y] = ScreenPoint(e.motion.x, e.motion.y);
            // Gathered points are in quarter pixels, so (10, 20) is stored as (40, 80), while the
            // message carries whole pixels. Each drag point is added, even when a move message is
            // already waiting.
            AddMovePoint({x * 4, y * 4});
            // One move message stands for every point gathered since the last one was read.
            if (!queue.Contains(WM_MOUSEMOVE))
                queue.Post(WM_MOUSEMOVE, MK_LBUTTON, MakePointParam(x, y));
            break;
        }
        default:
            break;
        }
    }

    void ToggleFullScreen()
    {
        fullScreen_ = !fullScreen_;
        // The desktop variant keeps the display's own resolution; the renderer's integer scale and
        // bars fit the picture into it.
        SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        Present();
    }

    std::shared_ptr<InputScript> script_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool started_ = false;
    bool fullScreen_ = false;
    LinkLauncher links_{LinkOpenerProgram()};
};

}  // namespace

// Only starts SDL's video part; the window appears when the caller calls Create. When Start fails,
// the half-made object is destroyed here, which also shuts down what SDL had started.
std::unique_ptr<Window> CreateSdlWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script, std::string& error)
{
    auto window = std::make_unique<SdlWindow>(options, std::move(script));
    if (!window->Start(error))
        return nullptr;
    return window;
}

}  // namespace host
