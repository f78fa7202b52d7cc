#include "platform/vibration.h"

#include <chrono>
#include <thread>

#include "host/clock.h"
#include "host/phone_vibration.h"
#include "host/sync.h"
#include "platform/engine_control.h"
#include "core/engine_settings.h"

namespace {

constexpr int32_t kVibratorLed = 1;

// Waits until durationMs have passed since start, then switches the motor off. On the virtual
// clock only the engine's sleeps move time, so the wait watches the clock instead of moving
// it, and the motor stops exactly at the end of the vibration.
void EndVibration(uint32_t start, uint32_t durationMs)
{
    if (host::IsVirtualClock()) {
        while (host::IsVirtualClock() && host::TickCount() - start < durationMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host::TheVibrationMotor().End(start + durationMs);
        return;
    }
    host::Sleep(durationMs);
    LedOff(kVibratorLed);
}

}  // namespace

Vibrator::Vibrator(CEngineControl* ownerControl) : owner(ownerControl) {}

// A running vibration is not waited for: its thread only touches the motor, which outlives the
// engine.
Vibrator::~Vibrator() = default;

bool Vibrator::IsAllowed() const
{
    return owner != nullptr && owner->GetSettings()->IsVibrationAllowed();
}

void Vibrator::Vibrate(int32_t /*unused*/, uint32_t durationMs)
{
    if (!IsAllowed() || enabled == 0)
        return;
    const uint32_t start = host::TickCount();
    host::TheVibrationMotor().Begin(start);
    host::Thread ending;
    if (ending.Start([start, durationMs] { EndVibration(start, durationMs); })) {
        ending.Detach();
    } else {
        // Without its thread the vibration ends at once rather than never.
        host::TheVibrationMotor().End(start);
    }
}

uint32_t VibratorThread(uint32_t durationMs)
{
    LedOn(kVibratorLed);
    EndVibration(host::TickCount(), durationMs);
    return durationMs;
}

void LedOn(int32_t led)
{
    if (led == kVibratorLed)
        host::TheVibrationMotor().Begin(host::TickCount());
}

void LedOff(int32_t led)
{
    if (led == kVibratorLed)
        host::TheVibrationMotor().End(host::TickCount());
}
