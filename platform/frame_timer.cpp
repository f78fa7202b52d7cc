#include "platform/frame_timer.h"

#include "host/clock.h"

namespace {

// Tick counts wrap every 49.7 days: which of two is later is the sign of their difference.
int32_t TicksUntil(uint32_t due, uint32_t now)
{
    return static_cast<int32_t>(due - now);
}

}  // namespace

FrameTimer::FrameTimer() : nextDue_(host::TickCount()) {}

void FrameTimer::Tick(Callback callback)
{
    if (paused_)
        return;
    const uint32_t now = host::TickCount();
    if (TicksUntil(nextDue_, now) <= 0) {
        if (callback != nullptr)
            callback();
        nextDue_ = host::TickCount();
        const uint32_t took = nextDue_ - now;
        if (took <= interval_)
            nextDue_ += interval_ - took;
    } else {
        // On the real clock the loop comes back at least this often, so that a long interval
        // (it comes from the package's settings) never holds up the messages, a close among
        // them. A virtual sleep passes at once and holds nothing up.
        constexpr int32_t kLongestSleep = 100;
        const int32_t wait = TicksUntil(nextDue_, now);
        host::Sleep(static_cast<uint32_t>(host::IsVirtualClock() || wait < kLongestSleep ? wait : kLongestSleep));
    }
}

void FrameTimer::Pause()
{
    paused_ = true;
}

void FrameTimer::Resume()
{
    if (!paused_)
        return;
    nextDue_ = host::TickCount() + interval_;
    paused_ = false;
}
