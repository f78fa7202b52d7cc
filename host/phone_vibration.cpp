/*
 * Runs one motor with an event log and mirrors its state on a game controller's rumble. Vibrate,
 * On and Off change the state under lock; a timed vibration is ended by AdvanceVirtualTime when it
 * began on the virtual clock, otherwise by a thread that sleeps in WaitForEnds. Both log the end
 * at start plus length, not at the moment they noticed it. Vibrate and Stop hold control around
 * starting and ending those two helpers, and take lock only inside it.
 */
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
    // Clearing rumbleTried as well lets the next start look for a controller again once SDL is
    // back up.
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

VibrationMotor::~VibrationMotor()
{
    Stop();
}

void VibrationMotor::SwitchOn(uint32_t nowMs)
{
    if (on)
        return;
    on = true;
    events.push_back({nowMs, true});
    StartRumble();
}

void VibrationMotor::SwitchOff(uint32_t atMs)
{
    if (!on)
        return;
    on = false;
    timed = false;
    events.push_back({atMs, false});
    StopRumble();
}

bool VibrationMotor::EndIsDue() const
{
    if (!on || !timed)
        return false;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    return virtualEnd ? TickCount() - startMs >= lengthMs : std::chrono::steady_clock::now() >= realEnd;
}

void VibrationMotor::Vibrate(uint32_t durationMs)
{
    std::lock_guard<std::mutex> serial(control);
    const bool onVirtualClock = IsVirtualClock();
    bool canEnd = true;
    if (durationMs > 0 && onVirtualClock && !consuming) {
        AddVirtualTimeConsumer(this);
        consuming = true;
    } else if (durationMs > 0 && !onVirtualClock && !ender.Started()) {
        canEnd = ender.Start([this] { WaitForEnds(); }, "in the vibration timer");
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        const uint32_t now = TickCount();
        // SwitchOn does nothing while the motor runs, so only the end moves: 500 ms asked for at
        // 1000 and 100 ms at 1200 give one on at 1000 and one off at 1300.
        SwitchOn(now);
        timed = true;
        virtualEnd = onVirtualClock;
        startMs = now;
        lengthMs = durationMs;
        realEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
        // Without its thread the vibration ends at once rather than never.
        if (durationMs == 0 || !canEnd)
            SwitchOff(now);
    }
    changed.notify_all();
}

void VibrationMotor::On()
{
    std::lock_guard<std::mutex> guard(lock);
    SwitchOn(TickCount());
    timed = false;
}

void VibrationMotor::Off()
{
    std::lock_guard<std::mutex> guard(lock);
    SwitchOff(TickCount());
}

void VibrationMotor::Stop()
{
    std::lock_guard<std::mutex> serial(control);
    {
        std::lock_guard<std::mutex> guard(lock);
        // An end that came before this stop (nothing looked yet) is recorded where it was.
        SwitchOff(EndIsDue() ? startMs + lengthMs : TickCount());
        // Set under lock, so that WaitForEnds cannot miss it between its test and its wait.
        stopping = true;
    }
    changed.notify_all();
    // Joined with lock released, since the thread must take lock to wake and leave; control stays
    // held, so no Vibrate can start another meanwhile.
    ender.Join();
    {
        std::lock_guard<std::mutex> guard(lock);
        // Cleared so that a thread started by a later Vibrate does not leave its loop at once.
        stopping = false;
    }
    if (consuming) {
        RemoveVirtualTimeConsumer(this);
        consuming = false;
    }
}

void VibrationMotor::AdvanceVirtualTime(uint32_t /*ms*/)
{
    std::lock_guard<std::mutex> guard(lock);
    if (virtualEnd && EndIsDue())
        SwitchOff(startMs + lengthMs);
}

void VibrationMotor::WaitForEnds()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        // Nothing here is the thread's to end, so it sleeps without a timeout until Vibrate or
        // Stop notifies it.
        if (!on || !timed || virtualEnd) {
            changed.wait(guard);
        } else if (EndIsDue()) {
            SwitchOff(startMs + lengthMs);
        } else {
            // On and Off do not notify, so this may wake at an end that no longer counts; the loop
            // then reads the state afresh.
            changed.wait_until(guard, realEnd);
        }
    }
}

bool VibrationMotor::IsOn() const
{
    std::lock_guard<std::mutex> guard(lock);
    return on;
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
    static VibrationMotor motor;
    return motor;
}

}  // namespace host
