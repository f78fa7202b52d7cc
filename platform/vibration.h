#pragma once

// The phone's vibrator for the scripts. The frame is never held up: the motor (on Linux
// host/phone_vibration.h, which records the times) ends each vibration by itself, and a new one
// replaces the end of the one still running.

#include <cstdint>

class CEngineControl;

class Vibrator {
public:
    explicit Vibrator(CEngineControl* owner);
    // The engine's end ends its vibration: no thread of the motor runs past the engine.
    virtual ~Vibrator();
    Vibrator(const Vibrator&) = delete;
    Vibrator& operator=(const Vibrator&) = delete;

    void SetEnabled(uint8_t flag) { enabled = flag; }
    // Vibrates for durationMs when the settings allow it and vibration is enabled: the motor
    // starts at once and stops durationMs later, unless a later request moves its end. The
    // first argument is not used.
    void Vibrate(int32_t unused, uint32_t durationMs);

    uint8_t enabled = 1;

protected:
    // The settings' vibration flag of the owner.
    virtual bool IsAllowed() const;

private:
    CEngineControl* owner = nullptr;
};
