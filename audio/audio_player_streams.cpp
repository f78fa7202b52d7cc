// The player's paths for Ogg Vorbis files, decoder plug-ins and network streams. No open selects
// an Ogg or plug-in file yet, and a network stream ends at once as a failed play.
#include "audio/audio_player.h"

int CAudioPlayer::PlayOggLoop()
{
    return kLoopError;
}

int CAudioPlayer::SeekOgg(int32_t)
{
    return 0;
}

void CAudioPlayer::RewindOgg() {}

void CAudioPlayer::CloseOgg() {}

void CAudioPlayer::LoadDecoderPlugins() {}

void CAudioPlayer::UnloadDecoderPlugins()
{
    plugins_.Clear();
}

int CAudioPlayer::PlayPluginLoop()
{
    return kLoopError;
}

int CAudioPlayer::SeekPlugin(int32_t)
{
    return 0;
}

void CAudioPlayer::ResetPlugin() {}

void CAudioPlayer::ClosePlugin()
{
    filePlugin_ = -1;
}

void CAudioPlayer::PlayNetLoop()
{
    SetStatus(kPlayerStopped, 1);
}

void CAudioPlayer::CloseNetDecoders()
{
    streamFormat_ = 0;
}
