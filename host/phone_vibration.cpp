#include "host/phone_vibration.h"

namespace host {

void VibrationMotor::Begin(uint32_t nowMs)
{
    std::lock_guard<std::mutex> guard(lock);
    if (running++ == 0) {
        events.push_back({nowMs, true});
    }
}

void VibrationMotor::End(uint32_t nowMs)
{
    std::lock_guard<std::mutex> guard(lock);
    if (running > 0 && --running == 0) {
        events.push_back({nowMs, false});
    }
}

bool VibrationMotor::IsOn() const
{
    std::lock_guard<std::mutex> guard(lock);
    return running > 0;
}

std::vector<VibrationEvent> VibrationMotor::Events() const
{
    std::lock_guard<std::mutex> guard(lock);
    return events;
}

void VibrationMotor::ClearEvents()
{
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
}

VibrationMotor& TheVibrationMotor()
{
    static VibrationMotor* motor = new VibrationMotor();
    return *motor;
}

}  // namespace host
