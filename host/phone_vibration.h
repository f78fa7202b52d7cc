// The phone's vibrator on Linux: every switch on and off is recorded with its time, so that a
// run (and a test) can see what the scripts asked for; with a window, a game controller that
// can rumble rumbles along.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace host {

struct VibrationEvent {
    uint32_t timeMs = 0;
    bool on = false;
};

// Overlapping vibrations share the motor: it starts with the first and stops when the last one
// still running ends, not when the first one ends.
class VibrationMotor {
public:
    // A vibration starts at nowMs; records "on" when the motor was still.
    void Begin(uint32_t nowMs);
    // A vibration ends at nowMs; records "off" when no other one still runs, at the latest end
    // reported while the motor ran.
    void End(uint32_t nowMs);

    bool IsOn() const;
    std::vector<VibrationEvent> Events() const;
    void ClearEvents();

private:
    mutable std::mutex lock;
    int running = 0;
    bool endSeen = false;
    uint32_t latestEnd = 0;
    std::vector<VibrationEvent> events;
};

// The motor of this process. It is never destroyed, so a vibration thread that outlives the
// engine may still switch it off.
VibrationMotor& TheVibrationMotor();

}  // namespace host
