#pragma once

class CAudioPlayer;

// Where the sound manager finds the application's audio players (the engine owner keeps them).
class AudioPlayerSource {
public:
    // 0 the sound-file player, 1 the music player, 2 the stream player; null where there is none.
    virtual CAudioPlayer* GetAudioPlayer(int which) = 0;

protected:
    ~AudioPlayerSource() = default;
};
