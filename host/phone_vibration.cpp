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
    if (running == 0)
        return;
    // Ends may be reported out of order; the motor stops at the latest of them.
    if (!endSeen || static_cast<int32_t>(nowMs - latestEnd) > 0)
        latestEnd = nowMs;
    endSeen = true;
    if (--running == 0) {
        events.push_back({latestEnd, false});
        endSeen = false;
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
