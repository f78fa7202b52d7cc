// The audio player facade through which the application makes, drives and destroys its three
// players. Until the audio subsystem brings decoding and output, a player accepts every call,
// keeps what it was told and plays nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class AudioPlayer {
public:
    AudioPlayer() = default;
    virtual ~AudioPlayer() = default;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    virtual void Close();
    virtual void Play();
    virtual void Stop();
    // Opens an "http://" stream; false for any other text.
    virtual bool OpenUrl(const std::u16string& url);
    // Left channel in the low 16 bits, right channel in the high 16 bits.
    virtual void SetVolume(uint32_t volume, int flag);

    std::u16string Url() const;
    bool IsOpen() const;
    bool IsPlaying() const;
    uint32_t Volume() const;
    // The device-wide volume last set with flag 1 through any player.
    static uint32_t DeviceVolume();

private:
    mutable std::mutex mutex_;
    std::u16string url_;
    bool open_ = false;
    bool playing_ = false;
    uint32_t volume_ = 0xFFFFFFFFu;
};

AudioPlayer* AudioPlayerCreate();
void AudioPlayerDestroy(AudioPlayer* player);
void AudioPlayerClose(AudioPlayer* player);
void AudioPlayerPlay(AudioPlayer* player);
void AudioPlayerStop(AudioPlayer* player);
// Non-zero on success.
int AudioPlayerOpenUrl(AudioPlayer* player, const char16_t* url);
void AudioPlayerSetVolume(AudioPlayer* player, uint32_t volume, int flag);
