// The vibration motor's game-controller rumble across an SDL shutdown: a vibration that ends
// after SDL_Quit (the window closed while it still ran) must not touch the controller
// SDL has freed, and a later window's controller rumbles again.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "host/phone_vibration.h"

namespace {

int rumbleCalls = 0;

int SDLCALL CountRumble(void* /*userdata*/, Uint16 /*low*/, Uint16 /*high*/)
{
    ++rumbleCalls;
    return 0;
}

// Video on the dummy driver and one virtual game controller that can rumble.
bool StartSdlWithController()
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0)
        return false;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.Rumble = CountRumble;
    return SDL_JoystickAttachVirtualEx(&desc) >= 0;
}

TEST(PhoneVibration, RumbleSurvivesSdlShutdown)
{
    host::VibrationMotor& motor = host::TheVibrationMotor();
    ASSERT_FALSE(motor.IsOn());
    if (!StartSdlWithController()) {
        SDL_Quit();
        GTEST_SKIP() << "no dummy video or virtual controller: " << SDL_GetError();
    }
    rumbleCalls = 0;
    motor.On();
    EXPECT_EQ(rumbleCalls, 1);
    SDL_Quit();  // closes the controller (stopping it) while the vibration still runs
    const int afterQuit = rumbleCalls;
    motor.Off();
    EXPECT_FALSE(motor.IsOn());
    EXPECT_EQ(rumbleCalls, afterQuit);

    ASSERT_TRUE(StartSdlWithController()) << SDL_GetError();
    motor.On();
    EXPECT_EQ(rumbleCalls, afterQuit + 1);  // the new window's controller rumbles
    motor.Off();
    EXPECT_EQ(rumbleCalls, afterQuit + 2);
    SDL_Quit();
    motor.ClearEvents();
}

}  // namespace
