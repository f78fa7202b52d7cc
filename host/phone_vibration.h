// The phone's vibrator on Linux: every switch on and off is recorded with its time, so that a
// run (and a test) can see what the scripts asked for; with a window, a game controller that
// can rumble rumbles along.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/clock.h"
#include "host/sync.h"

namespace host {

struct VibrationEvent {
    uint32_t timeMs = 0;
    bool on = false;
};

// One motor, as on the phone: a vibration asked for while another runs replaces its end, so the
// motor stops when the newest one ends. However many vibrations a package asks for, the motor
// takes at most one thread: on the real clock one thread waits for the running vibration's end;
// on the virtual clock the clock's steps end it (the motor is told of each), so no thread waits
// and nothing polls, and it stops at its end in virtual time.
class VibrationMotor final : private VirtualTimeConsumer {
public:
    VibrationMotor() = default;
    ~VibrationMotor();
    VibrationMotor(const VibrationMotor&) = delete;
    VibrationMotor& operator=(const VibrationMotor&) = delete;

    // Runs the motor for durationMs from now, recording "on" when it was still; a vibration that
    // still runs ends at the new end instead of its own. 0 switches it on and off at once.
    void Vibrate(uint32_t durationMs);
    // Runs the motor until Off (the vibrator's LED switched by hand).
    void On();
    void Off();
    // Switches the motor off and ends its thread (the engine ends): nothing of the motor runs
    // after it returns until the next vibration.
    void Stop();

    bool IsOn() const;
    std::vector<VibrationEvent> Events() const;
    void ClearEvents();

private:
    void AdvanceVirtualTime(uint32_t ms) override;
    // With lock held.
    void SwitchOn(uint32_t nowMs);
    void SwitchOff(uint32_t atMs);
    bool EndIsDue() const;
    // The real clock's thread.
    void WaitForEnds();

    mutable std::mutex lock;
    std::condition_variable changed;
    bool on = false;
    // The running vibration has an end (it was not switched on by hand), in real time or, when
    // it began on the virtual clock, in virtual time.
    bool timed = false;
    bool virtualEnd = false;
    uint32_t startMs = 0;
    uint32_t lengthMs = 0;
    std::chrono::steady_clock::time_point realEnd;
    bool stopping = false;
    std::vector<VibrationEvent> events;

    // Taken by Vibrate and Stop (the UI thread) around starting and ending what ends vibrations,
    // never while lock is held.
    std::mutex control;
    Thread ender;
    bool consuming = false;
};

// The motor of this process.
VibrationMotor& TheVibrationMotor();

}  // namespace host
