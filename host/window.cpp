/*
 * Keeps the back-end-independent state of the main window: a pixel buffer and the record
 * describing it, screenshots tied to frame numbers, and a queue of stylus points. The constructor
 * lays out the buffer once, and screenshots are written from that same record. FrameDone drives
 * the run's bookkeeping: it saves what is due and posts WM_CLOSE when the frame limit is reached.
 * A separate process-wide table of hot keys decides which message a key press or release becomes.
 */
#include "host/window.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "host/message_queue.h"
#include "host/phone_launch.h"
#include "host/png_writer.h"

namespace host {
namespace {

Window* mainWindow = nullptr;

// Bound to what a PNG and a texture can take; the command line checks the size as well.
constexpr int kMaxSide = 4096;

// Virtual-key codes are one byte; the back-ends post keys from their own threads' events.
std::array<std::atomic<bool>, 256> hotKeys{};

}  // namespace

std::pair<RawFormat, int> FormatForDepth(int depth)
{
    switch (depth) {
    case 16:
        return {RawFormat::Rgb565, 16};
    case 15:
        return {RawFormat::Rgb555, 16};
    case 24:
        return {RawFormat::Xrgb8888, 32};
    default:
        // An unknown depth still gets a pixel size, so a buffer can be laid out: 4 gives 8 bits,
        // 12 gives 16 and 32 gives 32.
        return {RawFormat::Unknown, depth > 16 ? 32 : (depth > 8 ? 16 : 8)};
    }
}

Window::Window(const ScreenOptions& options) : options_(options)
{
    options_.width = std::clamp(options_.width, 1, kMaxSide);
    options_.height = std::clamp(options_.height, 1, kMaxSide);
    auto [format, bits] = FormatForDepth(options_.depth);
    const int bytesPerPixel = bits / 8;
    pixels_.assign(static_cast<size_t>(options_.width) * static_cast<size_t>(options_.height) * static_cast<size_t>(bytesPerPixel), 0);
    frameBuffer_.format = format;
    frameBuffer_.bitsPerPixel = bits;
    // The record points into pixels_, so resizing that vector later would leave it dangling. At
    // 240 by 320 and depth 16 the buffer takes 153600 bytes, with an xStride of 2 and a yStride of
    // 480.
    frameBuffer_.pixels = pixels_.data();
    frameBuffer_.xStride = bytesPerPixel;
    frameBuffer_.yStride = options_.width * bytesPerPixel;
    frameBuffer_.width = options_.width;
    frameBuffer_.height = options_.height;
}

bool Window::SaveScreenshot(const std::string& path) const
{
    if (frameBuffer_.format == RawFormat::Unknown)
        return false;
    return SavePng(frameBuffer_, path);
}

void Window::ScheduleScreenshot(uint32_t frame, std::string path)
{
    screenshots_.emplace_back(frame, std::move(path));
}

bool Window::OpenLink(const std::string& link, const std::string& dataDir,
                      const std::function<void()>& /*beforeLeaving*/, LinkKind /*kind*/)
{
    return RecordLink(link, dataDir);
}

void Window::FrameDone(uint32_t frame)
{
    framesDone_ = frame;
    for (const auto& [when, path] : screenshots_) {
        if (when == frame && !SaveScreenshot(path))
            screenshotFailures_.push_back("cannot write the screenshot " + path);
    }
    // A modal screen counts frames of its own inside the frame that started it, so the count
    // can pass the limit without ending a frame on it.
    if (frameLimit_ != 0 && frame >= frameLimit_ && !limitReached_) {
        // Later frames may still end before the close is handled; the flag keeps them from posting
        // WM_CLOSE again.
        limitReached_ = true;
        MainQueue().Post(WM_CLOSE);
    }
}

std::vector<std::string> Window::ScreenshotsNotMade() const
{
    std::vector<std::string> missed = screenshotFailures_;
    for (const auto& [when, path] : screenshots_) {
        if (when > framesDone_)
            missed.push_back("the screenshot of frame " + std::to_string(when) + " (" + path +
                             ") was not made: the run ended after frame " + std::to_string(framesDone_));
    }
    return missed;
}

int Window::TakeMovePoints(MovePoint* out, int max)
{
    std::lock_guard<std::mutex> lock(pointsMutex_);
    // A negative max counts as 0. With 5 points waiting and a max of 3, the oldest 3 are handed
    // over and 2 stay for the next call.
    int n = static_cast<int>(std::min<size_t>(movePoints_.size(), static_cast<size_t>(std::max(max, 0))));
    std::copy_n(movePoints_.begin(), n, out);
    movePoints_.erase(movePoints_.begin(), movePoints_.begin() + n);
    return n;
}

void Window::AddMovePoint(MovePoint point)
{
    std::lock_guard<std::mutex> lock(pointsMutex_);
    // A drag that nobody reads must not grow without end.
    if (movePoints_.size() >= 4096)
        movePoints_.erase(movePoints_.begin());
    movePoints_.push_back(point);
}

void SetMainWindow(Window* window)
{
    mainWindow = window;
}

Window* MainWindow()
{
    return mainWindow;
}

void SetHotKey(int virtualKey, bool hot)
{
    // The range is checked before the cast, which would turn a negative key into a huge index.
    if (virtualKey >= 0 && virtualKey < static_cast<int>(hotKeys.size()))
        hotKeys[static_cast<size_t>(virtualKey)].store(hot);
}

bool IsHotKey(int virtualKey)
{
    return virtualKey >= 0 && virtualKey < static_cast<int>(hotKeys.size()) &&
           hotKeys[static_cast<size_t>(virtualKey)].load();
}

void ClearHotKeys()
{
    for (auto& key : hotKeys)
        key.store(false);
}

void PostKeyMessage(int virtualKey, bool down)
{
    const auto code = static_cast<uintptr_t>(virtualKey);
    if (IsHotKey(virtualKey)) {
        const uint32_t modifiers = down ? 0 : MOD_KEYUP;
        // For key 0x70 a press carries 0x00700000 in lParam, and the release adds MOD_KEYUP in the
        // low word.
        MainQueue().Post(WM_HOTKEY, code, static_cast<intptr_t>((static_cast<uint32_t>(virtualKey) << 16) | modifiers));
    } else if (down) {
        MainQueue().Post(WM_KEYDOWN, code, 1);
    } else {
        // The Win32 lParam of a release: a repeat count of 1, bit 30 for a key that was down and
        // bit 31 for the key going up.
        MainQueue().Post(WM_KEYUP, code, static_cast<intptr_t>(0xC0000001u));
    }
}

}  // namespace host
