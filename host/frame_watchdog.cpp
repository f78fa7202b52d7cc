#include "host/frame_watchdog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "host/clock.h"
#include "host/stop_signal.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

class Watchdog {
public:
    explicit Watchdog(uint32_t boundMs) : bound_(std::chrono::milliseconds(boundMs)), thread_([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Arm(bool onlyIfArmed)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (onlyIfArmed && !armed_)
                return;
            armed_ = true;
            ++frame_;
            start_ = Clock::now();
            heldAtStart_ = ClockHeldMs();
        }
        wake_.notify_one();
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

private:
    // The frame's end of time: the bound after its start, later by the real time that waits for
    // servers held the virtual clock meanwhile (the runtime's hold, not the package's doing).
    Clock::time_point DeadlineLocked() const
    {
        return start_ + bound_ + std::chrono::milliseconds(ClockHeldMs() - heldAtStart_);
    }

    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                wake_.wait(lock);
                continue;
            }
            const uint64_t frame = frame_;
            wake_.wait_until(lock, DeadlineLocked());
            // A frame that ended or began again, or a hold that moved the end: look again.
            if (!quit_ && armed_ && frame_ == frame && Clock::now() >= DeadlineLocked()) {
                armed_ = false;
                // A stop already asked for keeps its reason: the signal, not the frame it held.
                RaiseStopFlagUnlessRaised(kStopFrameHeld);
            }
        }
    }

    const Clock::duration bound_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool quit_ = false;
    uint64_t frame_ = 0;
    Clock::time_point start_;
    int64_t heldAtStart_ = 0;
    // Started last: it reads the members above.
    std::thread thread_;
};

std::unique_ptr<Watchdog> watchdog;
std::atomic<uint32_t> boundMs{0};

}  // namespace

bool WatchFrames(uint32_t bound, std::string* why)
{
    watchdog.reset();
    boundMs.store(0);
    if (bound == 0)
        return true;
    try {
        watchdog = std::make_unique<Watchdog>(bound);
    } catch (const std::system_error& e) {
        if (why != nullptr)
            *why = "the frame watchdog's thread cannot be made: " + e.code().message();
        return false;
    }
    boundMs.store(bound);
    return true;
}

uint32_t FrameBoundMs()
{
    return boundMs.load();
}

void FrameBegins()
{
    if (watchdog)
        watchdog->Arm(false);
}

void FrameGoesOn()
{
    if (watchdog)
        watchdog->Arm(true);
}

void FrameEnds()
{
    if (watchdog)
        watchdog->Disarm();
}

}  // namespace host
