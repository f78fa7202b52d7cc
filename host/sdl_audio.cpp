// The SDL2 audio device: one device for the program, every output a voice of its mix.
#include <SDL.h>

#include "host/audio_mixer.h"

namespace host {

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceFrames = 1024;

class SdlAudio final : public AudioMixer {
public:
    SdlAudio() : AudioMixer(kDeviceRate) {}
    ~SdlAudio() override
    {
        // Closed here, before the base class goes: after this call SDL makes no more callbacks,
        // and Mix must not run on a mixer being destroyed.
        if (device_ != 0)
            SDL_CloseAudioDevice(device_);
        if (initialised_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Start(std::string& error)
    {
        // Has to come before the init below; SDL then leaves SIGINT and SIGTERM to the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = std::string("no audio: ") + SDL_GetError();
            return false;
        }
        // Set before the device is opened, so that the destructor also releases the subsystem when
        // the opening fails.
        initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = kDeviceRate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kDeviceFrames;
        want.callback = &SdlAudio::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts, so the mix is always 44100 Hz stereo 16-bit.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = std::string("no audio device: ") + SDL_GetError();
            return false;
        }
        // SDL opens a device paused; no callback asks for sound until this.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

private:
    static void Callback(void* self, Uint8* stream, int len)
    {
        // A frame is two 16-bit samples, 4 bytes: 4096 bytes make 1024 frames.
        static_cast<SdlAudio*>(self)->Mix(reinterpret_cast<int16_t*>(stream), len / 4);
    }

    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
};

}  // namespace

std::shared_ptr<AudioMixer> CreateSdlAudio(std::string& error)
{
    auto audio = std::make_shared<SdlAudio>();
    if (!audio->Start(error))
        return nullptr;
    return audio;
}

}  // namespace host
