#include "platform/vibration.h"

#include "host/clock.h"
#include "host/phone_vibration.h"
#include "platform/engine_control.h"
#include "core/engine_settings.h"

namespace {

constexpr int32_t kVibratorLed = 1;

}  // namespace

Vibrator::Vibrator(CEngineControl* ownerControl) : owner(ownerControl) {}

Vibrator::~Vibrator()
{
    host::TheVibrationMotor().Stop();
}

bool Vibrator::IsAllowed() const
{
    return owner != nullptr && owner->GetSettings()->IsVibrationAllowed();
}

void Vibrator::Vibrate(int32_t /*unused*/, uint32_t durationMs)
{
    if (!IsAllowed() || enabled == 0)
        return;
    host::TheVibrationMotor().Vibrate(durationMs);
}

uint32_t VibratorThread(uint32_t durationMs)
{
    LedOn(kVibratorLed);
    host::Sleep(durationMs);
    LedOff(kVibratorLed);
    return durationMs;
}

void LedOn(int32_t led)
{
    if (led == kVibratorLed)
        host::TheVibrationMotor().On();
}

void LedOff(int32_t led)
{
    if (led == kVibratorLed)
        host::TheVibrationMotor().Off();
}
