// The one main window: its screen (the raw frame buffer), presentation, and the source of
// input messages. Two back-ends: SDL2 (a real window) and headless (memory screen, scripted
// input).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/frame_buffer.h"
#include "host/phone_launch.h"

namespace host {

class InputScript;

struct ScreenOptions {
    int width = 240;   // raw pixels
    int height = 320;
    int depth = 16;    // 16 RGB565, 15 RGB555, 24 (in 32 bits); anything else: unknown format
    bool hires = false;  // the raw screen is twice the logical screen
    int scale = 0;       // window magnification, 0: the largest that fits
};

// What the stylus does in scripted input.
enum class PointerAction { Press, Move, Release };

// A stylus point of a drag in quarter pixels of the logical screen.
struct MovePoint {
    int x = 0;
    int y = 0;
};

// The format number and bits per pixel for a --depth value.
std::pair<RawFormat, int> FormatForDepth(int depth);

class Window {
public:
    explicit Window(const ScreenOptions& options);
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Shows the window titled title; false when it cannot be made.
    virtual bool Create(const std::string& title) = 0;
    // Moves pending events (system events, due script lines) into the main queue.
    virtual void PumpEvents() = 0;
    // The idle wait of a suspended program: returns when a message waits or after timeoutMs.
    virtual void WaitIdle(uint32_t timeoutMs) = 0;
    // Shows the raw frame buffer.
    virtual void Present() = 0;
    // Brings the window to the front (a second start asked for it).
    virtual void Raise() = 0;
    // The end of one engine frame: a window shows the screen unless something presented it during
    // the frame (presentsBefore: PresentCount() when the frame began); headless shows nothing.
    virtual void ShowFrame(uint64_t /*presentsBefore*/) {}
    // Hands a web or mail link to the desktop, calling beforeLeaving first (the user is taken
    // away); headless records it in dataDir instead. True when it was opened or recorded.
    virtual bool OpenLink(const std::string& link, const std::string& dataDir,
                          const std::function<void()>& beforeLeaving, LinkKind kind = LinkKind::Web);
    // The user came back to the game after leaving it (its run resumed): a mail link may open
    // again (LinkLauncher::Returned).
    virtual void UserReturned() {}
    // The engine's run ends: the links dropped and not told yet are told (LinkLauncher::RunEnds).
    virtual void RunEnds() {}
    // Host-internal: the text-input box types its answers as desktop input only on a display.
    virtual bool IsHeadless() const = 0;
    // Script input delivered the way the system delivers it; false: post the message as is.
    virtual bool InjectKey(int /*virtualKey*/, bool /*down*/) { return false; }
    virtual bool InjectFocus(bool /*gained*/) { return false; }
    // x, y in logical screen pixels.
    virtual bool InjectPointer(PointerAction /*action*/, int /*x*/, int /*y*/) { return false; }

    // The display driver's raw frame buffer record; the pixels live as long as the window.
    RawFrameBuffer* GetRawFrameBuffer() { return &frameBuffer_; }
    // The logical screen size (what the system reports as the screen's metrics).
    int LogicalWidth() const { return options_.hires ? options_.width / 2 : options_.width; }
    int LogicalHeight() const { return options_.hires ? options_.height / 2 : options_.height; }

    bool SaveScreenshot(const std::string& path) const;
    // Saves the screen into path after frame `frame` has run.
    void ScheduleScreenshot(uint32_t frame, std::string path);
    // Ends the program (WM_CLOSE) once `frames` frames have run; 0 never.
    void SetFrameLimit(uint32_t frames) { frameLimit_ = frames; }
    // The shell calls this after each frame it ran; frames count from 1.
    virtual void FrameDone(uint32_t frame);
    uint32_t FramesDone() const { return framesDone_; }
    // Every screenshot asked for that was not made, one line each saying why: a file that could
    // not be written, or a frame the run never reached.
    std::vector<std::string> ScreenshotsNotMade() const;

    // Stylus points gathered since the last call, oldest first, at most max.
    int TakeMovePoints(MovePoint* out, int max);
    void AddMovePoint(MovePoint point);

    // The number of Present calls so far.
    uint64_t PresentCount() const { return presentCount_; }

    // Whether something besides the input script may resume a suspended run (another start
    // raising the window through the instance lock). Without it a headless run that its
    // script leaves suspended ends.
    void SetResumableFromOutside(bool resumable) { resumableFromOutside_ = resumable; }
    // Set when the run ended because it was suspended with nothing left that could resume it.
    bool EndedSuspended() const { return endedSuspended_; }

protected:
    bool resumableFromOutside_ = false;
    bool endedSuspended_ = false;
    ScreenOptions options_;
    std::vector<uint8_t> pixels_;
    RawFrameBuffer frameBuffer_;
    uint64_t presentCount_ = 0;

private:
    std::vector<std::pair<uint32_t, std::string>> screenshots_;
    uint32_t frameLimit_ = 0;
    bool limitReached_ = false;
    uint32_t framesDone_ = 0;
    std::vector<std::string> screenshotFailures_;
    std::mutex pointsMutex_;
    std::vector<MovePoint> movePoints_;
};

std::unique_ptr<Window> CreateHeadlessWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script);

// The program's main window, set by the program before the shell starts; null in unit tests
// that run without one.
void SetMainWindow(Window* window);
Window* MainWindow();

// Keys that the shell's menu bar hands to the window as hot keys rather than key messages (the
// soft keys, once the window has asked for them). Both back-ends deliver every key through
// PostKeyMessage, so the window and an input script see the same messages.
void SetHotKey(int virtualKey, bool hot);
bool IsHotKey(int virtualKey);
void ClearHotKeys();
// Posts a press or release of a phone key to the main queue as the system delivers it: a hot key
// as WM_HOTKEY (wParam the key, lParam the key in its high word and MOD_KEYUP on the release),
// any other key as WM_KEYDOWN or WM_KEYUP.
void PostKeyMessage(int virtualKey, bool down);

}  // namespace host
