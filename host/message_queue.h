// The window's message queue: messages {id, wParam, lParam} with the phone's numbers, posted
// from any thread and taken on the UI thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace host {

// Window message numbers used by the shell.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_SETTINGCHANGE = 0x001A;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_HOTKEY = 0x0312;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_PHONE_STATUS = WM_USER + 1;  // the phone's status value changed
// The audio players: status (wParam status, lParam 1 when an error ended the play), peak levels
// (wParam left, lParam right) and a stream title (UTF-16 in the payload).
constexpr uint32_t WM_PLAYER_STATUS = 0x2B11;
constexpr uint32_t WM_PLAYER_LEVEL = 0x2B12;
constexpr uint32_t WM_STREAM_TITLE = 0x5221;
constexpr uint32_t WM_APP = 0x8000;
// Another start of the program asks this one to come to the front.
constexpr uint32_t WM_HOST_RAISE = WM_APP + 1;
// The input script asks for a screenshot; the payload holds the file name.
constexpr uint32_t WM_HOST_SCREENSHOT = WM_APP + 2;

constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uintptr_t MK_LBUTTON = 0x0001;
constexpr uint32_t MOD_KEYUP = 0x1000;

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // Data that travels with the message; the queue holds its own copy, so the sender's
    // buffers may go away at once.
    std::vector<uint8_t> payload;
};

// lParam of a mouse message: x in the low 16 bits, y in the high 16 bits.
constexpr intptr_t MakePointParam(int x, int y)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(x) & 0xFFFFu) | ((static_cast<uint32_t>(y) & 0xFFFFu) << 16));
}

class MessageQueue {
public:
    void Post(Message message);
    void Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Takes the oldest message; false when none waits.
    bool Peek(Message& out);
    // Waits until a message is there or timeoutMs passed; true when one waits.
    bool Wait(uint32_t timeoutMs);
    // Waits until a message with this id is there or timeoutMs passed; true when one waits.
    // Posts of other messages do not wake the waiter.
    bool WaitFor(uint32_t id, uint32_t timeoutMs);
    // True when a message with this id waits (coalescing of stylus moves).
    bool Contains(uint32_t id) const;
    size_t Size() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
    // Who waits: a post wakes only when someone wants it.
    int anyWaiters_ = 0;
    std::vector<uint32_t> idWaiters_;
};

// The one queue of the main window.
MessageQueue& MainQueue();

}  // namespace host
