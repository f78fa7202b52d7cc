#include "platform/vibration.h"

#include "host/phone_vibration.h"
#include "platform/engine_control.h"
#include "core/engine_settings.h"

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
