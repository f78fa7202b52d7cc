#include "host/phone_vibration.h"

#include <SDL.h>

namespace host {

namespace {

// A game controller that can rumble stands in for the phone's motor, when the program has a
// window (SDL's video is running); without one the motor is only recorded.
SDL_GameController* rumbleController = nullptr;
bool rumbleTried = false;

// SDL_Quit closes every controller: the one kept here would dangle, and a vibration ending
// after the window went must not touch it.
void ForgetRumbleAfterQuit()
{
    if (rumbleTried && SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
        rumbleController = nullptr;
        rumbleTried = false;
    }
}

void StartRumble()
{
    ForgetRumbleAfterQuit();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    if (!rumbleTried) {
        rumbleTried = true;
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
            for (int i = 0; i < SDL_NumJoysticks() && rumbleController == nullptr; ++i) {
                if (!SDL_IsGameController(i))
                    continue;
                SDL_GameController* c = SDL_GameControllerOpen(i);
                if (c != nullptr && SDL_GameControllerHasRumble(c) == SDL_TRUE)
                    rumbleController = c;
                else if (c != nullptr)
                    SDL_GameControllerClose(c);
            }
        }
    }
    if (rumbleController != nullptr)
        SDL_GameControllerRumble(rumbleController, 0xFFFF, 0xFFFF, 0xFFFFFFFFu);
}

void StopRumble()
{
    ForgetRumbleAfterQuit();
    if (rumbleController != nullptr)
        SDL_GameControllerRumble(rumbleController, 0, 0, 0);
}

}  // namespace

void VibrationMotor::Begin(uint32_t nowMs)
{
    std::lock_guard<std::mutex> guard(lock);
    if (running++ == 0) {
        events.push_back({nowMs, true});
        StartRumble();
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
        StopRumble();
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
