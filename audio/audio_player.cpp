#include "audio/audio_player.h"

#include <atomic>
#include <new>

#include "host/wave_out.h"

namespace {

std::atomic<uint32_t> deviceVolume{0xFFFFFFFFu};

bool StartsWithHttp(const std::u16string& url)
{
    static const char16_t prefix[] = u"http://";
    if (url.size() < 7)
        return false;
    for (size_t i = 0; i < 7; ++i) {
        char16_t c = url[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

void AudioPlayer::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    url_.clear();
    open_ = false;
    playing_ = false;
}

void AudioPlayer::Play()
{
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = open_;
}

void AudioPlayer::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = false;
}

bool AudioPlayer::OpenUrl(const std::u16string& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!StartsWithHttp(url))
        return false;
    url_ = url;
    open_ = true;
    playing_ = false;
    return true;
}

void AudioPlayer::SetVolume(uint32_t volume, int flag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = volume;
    if (flag == 1) {
        // Device-wide: the host's audio device scales every output by it.
        deviceVolume.store(volume);
        if (auto device = host::AudioDevice())
            device->SetVolume(volume);
    }
}

std::u16string AudioPlayer::Url() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

bool AudioPlayer::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool AudioPlayer::IsPlaying() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return playing_;
}

uint32_t AudioPlayer::Volume() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}

uint32_t AudioPlayer::DeviceVolume()
{
    return deviceVolume.load();
}

AudioPlayer* AudioPlayerCreate()
{
    return new (std::nothrow) AudioPlayer();
}

void AudioPlayerDestroy(AudioPlayer* player)
{
    if (player == nullptr)
        return;
    player->Stop();
    delete player;
}

void AudioPlayerClose(AudioPlayer* player)
{
    if (player != nullptr)
        player->Close();
}

void AudioPlayerPlay(AudioPlayer* player)
{
    if (player != nullptr)
        player->Play();
}

void AudioPlayerStop(AudioPlayer* player)
{
    if (player != nullptr)
        player->Stop();
}

int AudioPlayerOpenUrl(AudioPlayer* player, const char16_t* url)
{
    if (player == nullptr || url == nullptr)
        return 0;
    return player->OpenUrl(url) ? 1 : 0;
}

void AudioPlayerSetVolume(AudioPlayer* player, uint32_t volume, int flag)
{
    if (player != nullptr)
        player->SetVolume(volume, flag);
}
