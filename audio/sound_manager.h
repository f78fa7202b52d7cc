// The sound service that scripts see: the package's numbered sounds ("s.map") on the music
// player, named sound files on the sound-file player, their volumes, the loop switch, the enable
// switch, pausing over a suspend, and the engine's event-track sequencer.
//
// The players read plain files only, so each sound is copied out of the package into the data
// folder first: "N.snd" for sound number N, "name.snd" for a named sound file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_player_source.h"
#include "audio/event_track_sequencer.h"
#include "core/string8.h"

class CAudioPlayer;
class OwnerServices;

class CSoundManager {
public:
    CSoundManager(OwnerServices* owner, AudioPlayerSource* players);
    virtual ~CSoundManager();
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // Reads "s.map" and copies every sound it lists; false when the map is missing or shorter
    // than its counts (the tables stay as they were).
    bool LoadSounds(int soundSet);
    bool LoadSound(int32_t n, const CString8& path);
    bool PlaySnd(int32_t id);
    void StopSnd();
    void StopSndById(int32_t id);
    void StopIfCurrent(int32_t n);
    void StopAll();
    // id -1: the current sound. True while the music player plays, whichever sound it is.
    bool IsPlaying(int32_t id);
    void SetLoopCount(int32_t count);
    void SetEnabled(bool enabled);
    void SetSoundFileVolume(int32_t volume);
    int32_t GetSoundFileVolume() const { return soundFileVolume_; }
    void SetMusicVolume(int32_t volume);
    int32_t GetMusicVolume() const { return musicVolume_; }
    void SetVolumeScale(int32_t scale) { volumeScale_ = scale; }
    int32_t GetVolumeScale() const { return volumeScale_; }
    int32_t GetZero() const { return 0; }
    bool IsSoundAllowed() const;
    bool PlaySoundFile(const CString8& name, int32_t volume, int32_t loop);
    void StopSoundFile(int32_t unused);
    void PauseSoundFile();
    void ResumeSoundFile();
    void OnPlayerStatus(uintptr_t status, intptr_t extra);
    void Suspend();
    void Resume();
    EventTrackSequencer* GetSequencer() { return &sequencer_; }

    // A sound file longer than this is refused like a missing one: minutes of uncompressed
    // stereo, where a package's sounds take a few hundred kilobytes.
    static constexpr int64_t kMaxSoundFileBytes = int64_t{32} << 20;
    // The map holds at most 512 bytes.
    static constexpr int64_t kMaxSoundMapBytes = int64_t{64} << 10;
    // All the copies one manager writes into the data folder, numbered and named: a sound past
    // it is not copied.
    static constexpr int64_t kMaxCopiedBytes = int64_t{256} << 20;

    // level = volume x scale / 100 within 0..0xFFFF, in both halves of the word.
    static uint32_t VolumeWord(int64_t volume, int64_t scale);

    int32_t GetSoundCount() const { return soundCount_; }
    int32_t GetIdCount() const { return idCount_; }
    int32_t GetCurrentId() const { return currentId_; }
    int32_t GetLoopCount() const { return loopCount_; }
    int32_t GetSoundNumber(int32_t id) const;
    bool IsEnabled() const { return enabled_; }
    bool IsSoundFileActive() const { return soundFileActive_; }
    // Whether the last of Suspend and Resume was a Suspend.
    bool IsSuspended() const { return suspended_; }

private:
    CAudioPlayer* SoundFilePlayer() const;
    CAudioPlayer* MusicPlayer() const;
    CString8 CopyPath(int32_t n) const;
    // Stops the music player; no current sound.
    void StopMusic();
    // Plays (or resumes) the sound-file player at the sound-file volume: every start of its
    // output is at full volume.
    void StartSoundFilePlayer(CAudioPlayer* player);
    void Pause500();
    // A package file of at most cap bytes, whole; false when it does not open, is larger, or a
    // stop signal cuts the read short. With toCopy, one that the copies' total has no room for
    // is refused before it is read. *missing is set when the file is not in the package.
    bool ReadPackageFile(const CString8& path, int64_t cap, bool toCopy, std::vector<uint8_t>& out,
                         bool* missing = nullptr) const;
    // Whether a copy of size bytes of the sound at path stays within kMaxCopiedBytes; a warning
    // when not.
    bool RoomForCopy(const CString8& path, int64_t size) const;
    // Writes the copy of the sound at path within kMaxCopiedBytes; false, with a log line, past
    // it or when the copy cannot be written.
    bool WriteCopyWithinTotal(const CString8& path, const CString8& copyPath, const std::vector<uint8_t>& bytes);

    OwnerServices* owner_ = nullptr;
    AudioPlayerSource* players_ = nullptr;
    std::vector<int32_t> soundNumbers_;
    int32_t soundCount_ = 0;
    int32_t idCount_ = 0;
    int32_t soundFileVolume_ = 100;
    int32_t musicVolume_ = 0;
    int32_t volumeScale_ = 0x10000;
    int32_t currentId_ = -1;
    int32_t loopCount_ = 1;
    int64_t copiedBytes_ = 0;
    EventTrackSequencer sequencer_;
    bool musicPausedBySuspend_ = false;
    bool soundFilePausedBySuspend_ = false;
    bool soundFileActive_ = false;
    bool soundFilePausedByScript_ = false;
    bool enabled_ = true;
    bool suspended_ = false;
    // The sound files asked for that could not be read, each told once.
    std::set<std::string> missingTold_;
};
