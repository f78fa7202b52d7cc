/*
 * Plays numbered and named sounds from the package by copying each into a plain file and opening
 * that copy on one of two players. PlaySnd depends on an earlier LoadSounds, which fills the table
 * from id to sound number and writes the numbered copies; PlaySoundFile needs no such call and
 * makes its copy on demand. Both kinds of copy draw on one byte total, copiedBytes_. Small flags
 * record who paused or stopped a player, so that Resume restarts just what Suspend paused and
 * OnPlayerStatus repeats a named file only while it is meant to be playing.
 */
#include "audio/sound_manager.h"

#include <new>

#include <algorithm>
#include <span>

#include "audio/audio_player.h"
#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "core/owner_services.h"
#include "core/string16.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "host/stop_signal.h"

namespace {

// Indexes passed to GetAudioPlayer: named files and numbered sounds have separate players, so one
// of each can play at once.
constexpr int kSoundFilePlayer = 0;
constexpr int kMusicPlayer = 1;
constexpr uint32_t kStartPauseMs = 500;

// The copy holds exactly these bytes: a copy left half-written by an earlier run is not one.
bool CopyIsCurrent(const CString8& copyPath, const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<host::File> file = host::OpenFile(copyPath.CStr(), host::OpenMode::Read);
    // The size is compared first, so a copy of another length is turned down without reading it.
    if (!file || file->Size() != static_cast<int64_t>(bytes.size()))
        return false;
    std::vector<uint8_t> copy(bytes.size());
    size_t at = 0;
    while (at < copy.size()) {
        // One read asks for at most 1 << 30 bytes, which keeps the count within int; the loop goes
        // on after a short read.
        const int n = file->Read(copy.data() + at, static_cast<int>(std::min<size_t>(copy.size() - at, 1u << 30)));
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return copy == bytes;
}

bool WriteCopy(const CString8& copyPath, const std::vector<uint8_t>& bytes)
{
    return host::ReplaceFile(copyPath.CStr(), std::span<const uint8_t>(bytes.data(), bytes.size()));
}

bool OpenOnPlayer(CAudioPlayer* player, const CString8& path)
{
    CString16 wide;
    path.ToWide(wide);
    return AudioPlayerOpen(player, wide.CStr()) != 0;
}

}  // namespace

// Both pointers are kept, not owned, and either may be null. The destructor still uses them, so
// they have to outlive the manager.
CSoundManager::CSoundManager(OwnerServices* owner, AudioPlayerSource* players)
    : owner_(owner), players_(players), sequencer_(owner)
{
}

CSoundManager::~CSoundManager()
{
    // The music player is stopped before the copies are deleted, so it is not playing from a file
    // that is being removed. Only numbered copies are deleted below; named ones stay, and
    // PlaySoundFile checks them before using them again.
    StopSnd();
    StopAll();
    try {
        for (int32_t n = 0; n < soundCount_; ++n) {
            const CString8 path = CopyPath(n);
            // A sound the package lacks was never copied: with nothing there, nothing failed.
            if (!CEngineFile::Delete(path, true) && host::FileExists(path.View()))
                Log(kLogError, "Remove failed err - %s", path);
        }
    } catch (const std::bad_alloc&) {
        // The copies that cannot be named now stay; the next start writes them again.
    }
    soundCount_ = 0;
    idCount_ = 0;
}

CAudioPlayer* CSoundManager::SoundFilePlayer() const
{
    return players_ ? players_->GetAudioPlayer(kSoundFilePlayer) : nullptr;
}

CAudioPlayer* CSoundManager::MusicPlayer() const
{
    return players_ ? players_->GetAudioPlayer(kMusicPlayer) : nullptr;
}

CString8 CSoundManager::CopyPath(int32_t n) const
{
    // Loading, playing and the final delete all get the name of a numbered copy here, so they
    // agree on it.
    const CString8 base = owner_ ? owner_->MakePath("") : CString8("\\");
    CString8 path;
    path.Format("%s%d.snd", base, n);
    return path;
}

void CSoundManager::Pause500()
{
    host::Sleep(kStartPauseMs);
}

// With the default scale 0x10000, volume 50 gives 50 * 65536 / 100 = 32768, so the word is
// 0x80008000. Volume 100 gives 65536, one too many for 16 bits, and is clamped to 0xFFFF. A
// negative product becomes 0.
uint32_t CSoundManager::VolumeWord(int64_t volume, int64_t scale)
{
    const uint32_t level = static_cast<uint32_t>(std::clamp<int64_t>(volume * scale / 100, 0, 0xFFFF));
    return level | level << 16;
}

// Several ids may share one sound number. The answer is -1 for an id outside the table, and
// PlaySnd relies on that.
int32_t CSoundManager::GetSoundNumber(int32_t id) const
{
    if (id < 0 || id >= static_cast<int32_t>(soundNumbers_.size()))
        return -1;
    return soundNumbers_[static_cast<size_t>(id)];
}

bool CSoundManager::LoadSounds(int soundSet)
{
    StopAll();
    Log(kLogTrace, "LoadSounds %d", soundSet);
    if (owner_ == nullptr)
        return false;
    std::vector<uint8_t> map;
    if (!ReadPackageFile(owner_->MakePath("s.map"), kMaxSoundMapBytes, false, map))
        return false;
    Log(kLogTrace, "opened sound map");
    // A map shorter than its counts is no map: nothing changes.
    if (map.empty())
        return false;
    // The map is a count of ids, one sound number per id, a count of sounds, then one byte per
    // sound. For example 3, 0, 1, 1, 2 and two more bytes: ids 0, 1 and 2 play sounds 0, 1 and 1,
    // there are 2 sounds, and the size must be at least 2 + 3 + 2 = 7.
    const size_t ids = map[0];
    if (map.size() < 1 + ids + 1)
        return false;
    const size_t sounds = map[1 + ids];
    if (map.size() < 2 + ids + sounds)
        return false;
    // The tables are replaced only after both length checks, so a refused map leaves the earlier
    // ones usable.
    soundNumbers_.assign(map.begin() + 1, map.begin() + 1 + static_cast<std::ptrdiff_t>(ids));
    idCount_ = static_cast<int32_t>(ids);
    // Set before the loop, because LoadSound refuses a number that is not below soundCount_.
    soundCount_ = static_cast<int32_t>(sounds);
    // A stop signal ends the copying early. Neither that nor a sound that fails to load changes
    // the answer: true means that the map was read.
    for (int32_t n = 0; n < soundCount_ && host::StopSignal() == 0; ++n)
        LoadSound(n, owner_->MakePath("%d", n));
    return true;
}

bool CSoundManager::LoadSound(int32_t n, const CString8& path)
{
    if (n < 0 || n >= soundCount_)
        return false;
    Log(kLogTrace, "LoadSound %d \"%s\"", n, path);
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(path, kMaxSoundFileBytes, true, bytes))
        return false;
    const CString8 copy = CopyPath(n);
    Log(kLogInfo, "Loading file=%s", path);
    return WriteCopyWithinTotal(path, copy, bytes);
}

bool CSoundManager::ReadPackageFile(const CString8& path, int64_t cap, bool toCopy, std::vector<uint8_t>& out,
                                    bool* missing) const
{
    CEngineFile file;
    // missing is written only when the open fails, so the caller sets it to false beforehand.
    if (!file.Open(owner_ ? owner_->GetPackageFiles() : PackageFiles::kSkip, path, CEngineFile::kRead, false)) {
        if (missing != nullptr)
            *missing = true;
        return false;
    }
    const int64_t size = file.FullLength();
    // A file above its own cap skips this check and is left to ReadWithin, so no warning about the
    // total is logged for it.
    if (toCopy && size <= cap && !RoomForCopy(path, size))
        return false;
    return file.ReadWithin(path, cap, out) == CEngineFile::ReadEnd::kRead;
}

bool CSoundManager::RoomForCopy(const CString8& path, int64_t size) const
{
    // Reaching the limit exactly is allowed: with 250 MiB already written, a sound of 6 MiB fits
    // and one byte more does not.
    if (copiedBytes_ + size <= kMaxCopiedBytes)
        return true;
    Log(kLogWarning, "the sound \"%s\" of %d bytes is not copied: the copies would pass the %d bytes they may take",
        ShownFileName(path.View()), size, kMaxCopiedBytes);
    return false;
}

bool CSoundManager::WriteCopyWithinTotal(const CString8& path, const CString8& copyPath,
                                         const std::vector<uint8_t>& bytes)
{
    const int64_t size = static_cast<int64_t>(bytes.size());
    // Checked here as well, because PlaySoundFile reads its file without asking for room: a
    // current copy on disk needs none.
    if (!RoomForCopy(path, size))
        return false;
    if (!WriteCopy(copyPath, bytes)) {
        Log(kLogError, "Unable to open mid file=%s", copyPath);
        return false;
    }
    // Counts only successful writes, and counts a copy again each time it is written.
    copiedBytes_ += size;
    return true;
}

bool CSoundManager::PlaySnd(int32_t id)
{
    Log(kLogTrace, "PlaySnd(%d) loop=%d", id, loopCount_);
    if (soundCount_ == 0) {
        Log(kLogWarning, "No sounds loaded in this SKU.");
        return false;
    }
    if (id >= idCount_) {
        Log(kLogWarning, "Invalid sound identifier (%d) requested.", id);
        return false;
    }
    // Comes before the enabled and suspended checks, so a negative id stops the sound in those
    // states too.
    if (id < 0) {
        Log(kLogTrace, "Playsound -1 -> StopSnd");
        StopSnd();
        return false;
    }
    // The caller gets true although nothing plays: a sound that is switched off is not an error.
    if (!enabled_) {
        Log(kLogTrace, "sound not enabled");
        return true;
    }
    if (owner_ && owner_->IsSuspended()) {
        Log(kLogTrace, "PlaySnd failed: app is suspended. Old=%d", id);
        return false;
    }
    // The old sound ends before the new one is looked up, so it stays stopped even if the new one
    // cannot play.
    StopSnd();
    const int32_t n = GetSoundNumber(id);
    CAudioPlayer* music = MusicPlayer();
    // LoadSounds does not compare the map's sound numbers with its count of sounds, so an id that
    // maps to 5 in a map of 2 sounds is turned away here.
    if (music == nullptr || n < 0 || n >= soundCount_)
        return false;
    Log(kLogTrace, "playMusic()");
    // StopSnd does nothing without a current id, so the player is stopped here in any case before
    // it opens another file.
    AudioPlayerStop(music);
    if (!OpenOnPlayer(music, CopyPath(n)))
        return false;
    AudioPlayerPlay(music);
    Pause500();
    // Set only once the sound was opened and started; after a failure it stays at the -1 that
    // StopSnd left.
    currentId_ = id;
    return true;
}

void CSoundManager::StopSnd()
{
    if (currentId_ >= 0)
        StopMusic();
}

void CSoundManager::StopSndById(int32_t id)
{
    // The id is not compared with the current one: any id from 0 up stops the music player.
    if (id >= 0)
        StopMusic();
}

void CSoundManager::StopMusic()
{
    if (CAudioPlayer* music = MusicPlayer())
        AudioPlayerStop(music);
    // Cleared even when there is no player, so the state never names a sound that was stopped.
    currentId_ = -1;
    musicPausedBySuspend_ = false;  // a sound stopped while suspended stays stopped on resume
}

void CSoundManager::StopIfCurrent(int32_t n)
{
    if (n == currentId_)
        StopSnd();
}

void CSoundManager::StopAll()
{
    for (int32_t n = 0; n < soundCount_; ++n)
        StopIfCurrent(n);
}

bool CSoundManager::IsPlaying(int32_t id)
{
    if (id == -1 && currentId_ == -1)
        return false;
    CAudioPlayer* music = MusicPlayer();
    return music != nullptr && AudioPlayerGetStatus(music) == kPlayerPlaying;
}

void CSoundManager::SetLoopCount(int32_t count)
{
    // The count is a switch and is never counted down: any value but 0 repeats the named file
    // until it is stopped. 0 becomes 1 here, so only PlaySoundFile can turn the repeat off.
    loopCount_ = count == 0 ? 1 : count;
}

void CSoundManager::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    // Only the numbered sound stops; a named file plays on, and PlaySoundFile does not look at the
    // switch. Enabling again does not restart anything.
    if (!enabled)
        StopSnd();
}

void CSoundManager::SetSoundFileVolume(int32_t volume)
{
    // The volume is stored even without a player, and StartSoundFilePlayer applies it at the next
    // start.
    soundFileVolume_ = std::clamp(volume, 0, 100);
    if (CAudioPlayer* player = SoundFilePlayer())
        AudioPlayerSetVolume(player, VolumeWord(soundFileVolume_, volumeScale_), 0);
}

void CSoundManager::SetMusicVolume(int32_t volume)
{
    // Kept as given, so GetMusicVolume returns the caller's value; VolumeWord limits what reaches
    // the player. A new volume scale takes effect only when a volume is next set.
    musicVolume_ = volume;
    if (CAudioPlayer* music = MusicPlayer())
        AudioPlayerSetVolume(music, VolumeWord(musicVolume_, volumeScale_), 0);
}

bool CSoundManager::IsSoundAllowed() const
{
    const EngineSettings* settings = owner_ ? owner_->GetSettings() : nullptr;
    return settings != nullptr && settings->IsSoundEnabled();
}

// The volume argument is ignored: the file plays at the volume last given to SetSoundFileVolume.
bool CSoundManager::PlaySoundFile(const CString8& name, int32_t, int32_t loop)
{
    loopCount_ = loop;
    if (owner_ == nullptr)
        return false;
    // The name becomes a path under the package: the host refuses one that would leave it, and
    // that fails like a missing file.
    const CString8 source = owner_->MakePath("%s", name);
    const CString8 copy = owner_->MakePath("%s.snd", name);
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (!ReadPackageFile(source, kMaxSoundFileBytes, false, bytes, &missing)) {
        // emplace reports an insertion only the first time, so a script that asks for the same
        // absent file repeatedly logs one warning. A file that opens but cannot be read whole is
        // not recorded.
        if (missing && missingTold_.emplace(name.CStr()).second)
            Log(kLogWarning, "playSoundFile: the sound file \"%s\" is not in the package: nothing plays", name);
        return false;
    }
    // A copy that another run left, whole or not, is used only when it still holds the file.
    if (!CopyIsCurrent(copy, bytes) && !WriteCopyWithinTotal(source, copy, bytes))
        return false;
    CAudioPlayer* player = SoundFilePlayer();
    // Without a player the call still succeeds, since the copy is in place.
    if (player == nullptr)
        return true;
    AudioPlayerStop(player);
    soundFileActive_ = true;
    soundFilePausedByScript_ = false;
    if (OpenOnPlayer(player, copy)) {
        StartSoundFilePlayer(player);
        AudioPlayerSetNotifyWindow(player, &host::MainQueue());
        Pause500();
    }
    return true;
}

void CSoundManager::StopSoundFile(int32_t)
{
    if (CAudioPlayer* player = SoundFilePlayer())
        AudioPlayerStop(player);
    // A stopped status that arrives later finds this false, so OnPlayerStatus does not take the
    // stop for the file's end and repeat it.
    soundFileActive_ = false;
    soundFilePausedBySuspend_ = false;  // stays stopped on resume
}

void CSoundManager::PauseSoundFile()
{
    CAudioPlayer* player = SoundFilePlayer();
    // During a suspension the player is not playing, so only the flags change: the pause passes
    // from the suspension to the script, and Resume leaves the file alone.
    if (player != nullptr && !soundFilePausedByScript_ && AudioPlayerGetStatus(player) == kPlayerPlaying)
        AudioPlayerPause(player);
    soundFileActive_ = false;
    soundFilePausedByScript_ = true;
    soundFilePausedBySuspend_ = false;  // stays paused on resume, until ResumeSoundFile
}

void CSoundManager::ResumeSoundFile()
{
    CAudioPlayer* player = SoundFilePlayer();
    // A file that ended meanwhile starts again.
    if (player != nullptr && soundFilePausedByScript_)
        StartSoundFilePlayer(player);
    soundFileActive_ = true;
    soundFilePausedByScript_ = false;
}

void CSoundManager::OnPlayerStatus(uintptr_t status, intptr_t)
{
    // The status alone does not tell a file that ran out from one that was stopped, so the flags
    // decide. The repeat needs a non-zero loop count, an active file and no pause by Suspend.
    if (status != static_cast<uintptr_t>(kPlayerStopped) || loopCount_ == 0 || !soundFileActive_ ||
        soundFilePausedBySuspend_)
        return;
    // The repeat keeps the file's volume, as its first start did.
    if (CAudioPlayer* player = SoundFilePlayer())
        StartSoundFilePlayer(player);
}

void CSoundManager::StartSoundFilePlayer(CAudioPlayer* player)
{
    // Play comes first: a start puts the output at full volume, so a volume set before it would be
    // lost.
    AudioPlayerPlay(player);
    SetSoundFileVolume(soundFileVolume_);
}

void CSoundManager::Suspend()
{
    Log(kLogTrace, "Suspending sound. Current= %d", currentId_);
    suspended_ = true;
    CAudioPlayer* music = MusicPlayer();
    if (music == nullptr)
        return;
    // A suspension while suspended already (the shell's before a script's resume) keeps what the
    // first one paused, for the resume to bring back.
    if (AudioPlayerGetStatus(music) == kPlayerPlaying) {
        AudioPlayerPause(music);
        musicPausedBySuspend_ = true;
    }
    CAudioPlayer* player = SoundFilePlayer();
    if (player != nullptr && AudioPlayerGetStatus(player) == kPlayerPlaying) {
        AudioPlayerPause(player);
        soundFilePausedBySuspend_ = true;
    }
}

void CSoundManager::Resume()
{
    Log(kLogTrace, "Resuming sound. Current= %d", currentId_);
    suspended_ = false;
    // Only what Suspend paused is started again. The mark is cleared first, so a second Resume
    // does nothing to a player.
    if (musicPausedBySuspend_) {
        musicPausedBySuspend_ = false;
        AudioPlayerPlay(MusicPlayer());
    }
    if (soundFilePausedBySuspend_) {
        soundFilePausedBySuspend_ = false;
        AudioPlayerPlay(SoundFilePlayer());
    }
}
