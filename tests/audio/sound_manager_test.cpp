/*
 * Drives the sound manager with two real players, a package folder for the sounds and a data
 * folder for their copies. LoadSounds reads the map and copies the numbered files; PlaySnd then
 * plays a copy on the music player, while PlaySoundFile copies and plays a named file on the other
 * one. The players work on their own threads, so a test waits in real time for a status before it
 * pauses or stops, while engine pauses run on a virtual clock. The music player reports to the
 * fixture's queue and the sound file player to the main queue, from which a test hands the status
 * on to the manager. The log lines are collected, since several refusals show their reason only
 * there.
 */
#include "audio/sound_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "core/owner_services.h"
#include "host/clock.h"
#include "host/stop_signal.h"
#include "tests/audio/player_rig.h"
#include "tests/support/folder_path.h"
#include "tests/support/wait_until.h"

namespace {

using playertest::PlayerRig;
using playertest::ReadFixture;

// The engine as the manager sees it: paths under the package folder, the suspended flag and
// the two players it drives.
class SoundOwner : public OwnerServices, public AudioPlayerSource {
public:
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSkip; }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(base.c_str(), format, args, argCount);
    }
    // Does nothing, so a failure reported this way does not end the test.
    void Fail(const char*) override {}
    // With no settings the manager has to answer that sound is not allowed, which
    // VolumesAndSwitches checks.
    EngineSettings* GetSettings() override { return nullptr; }
    const EngineSettings* GetSettings() const override { return nullptr; }
    bool IsSuspended() const override { return suspended; }
    // Player 0 plays the named sound files and player 1 the numbered sounds; any other number has
    // no player.
    CAudioPlayer* GetAudioPlayer(int which) override { return which == 0 ? soundFile : which == 1 ? music : nullptr; }

    std::string base;
    bool suspended = false;
    // The players are borrowed here: the fixture creates and destroys them.
    CAudioPlayer* soundFile = nullptr;
    CAudioPlayer* music = nullptr;
};

// Adds the engine, its two players and the data folder to the player rig, and makes the manager on
// demand. A test may reset manager_ at any point to see what the destructor does and go on with a
// new one.
class SoundManagerTest : public PlayerRig {
protected:
    void SetUp() override
    {
        PlayerRig::SetUp();
        host::UseVirtualClock(1000);  // the 500 ms pauses after a start pass at once
        data_.Put(".keep", "");
        host::SetDataDir(data_.Path());
        owner_.base = dir_.Path();
        owner_.soundFile = AudioPlayerCreate();
        owner_.music = AudioPlayerCreate();
        // Only the music player is pointed at queue_. The sound file player's messages land in the
        // main queue, which outlives a test, so tests that play named files clear it.
        AudioPlayerSetNotifyWindow(owner_.music, &queue_);
        mp3_ = ReadFixture("cbr128_44100_stereo.mp3");
        wav_ = ReadFixture("tones_8000_mono.wav");
        // The package names numbered sounds by their bare number; the copies in the data folder
        // get ".snd" added.
        dir_.Put("0", wav_);
        dir_.Put("1", mp3_);
        // The sink captures this fixture, so it must be removed before lines_ is gone; TearDown
        // does that first.
        LogSetSink([this](int channel, const char* line) { lines_.emplace_back(channel, line); });
    }
    void TearDown() override
    {
        LogSetSink(nullptr);
        // The manager goes before the players, because it holds the owner that hands them out.
        manager_.reset();
        AudioPlayerDestroy(owner_.soundFile);
        AudioPlayerDestroy(owner_.music);
        host::UseRealClock();
        host::SetDataDir("");
        PlayerRig::TearDown();
    }

    void PutMap(const std::vector<uint8_t>& map) { dir_.Put("s.map", map); }
    // Made on first use, so that a test can first change the device or write the files.
    CSoundManager& Manager()
    {
        if (!manager_)
            manager_ = std::make_unique<CSoundManager>(&owner_, &owner_);
        return *manager_;
    }
    bool Logged(const std::string& line) const
    {
        for (const auto& [channel, text] : lines_) {
            // Compares the whole line on any channel; a part of a line does not count.
            if (text == line)
                return true;
        }
        return false;
    }
    void WaitStopped(CAudioPlayer* player)
    {
        // The play threads run on the real clock here.
        testsupport::WaitUntil([&] { return AudioPlayerGetStatus(player) == kPlayerStopped; });
    }

    testsupport::TempDir data_;
    SoundOwner owner_;
    std::unique_ptr<CSoundManager> manager_;
    std::vector<uint8_t> mp3_;
    std::vector<uint8_t> wav_;
    std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(SoundManagerTest, LoadSoundsCopiesIntoTheDataFolderAndPlaySndPlaysTheCopy)
{
    // The layout is a count of ids, one byte per id with its sound's number, a count of sounds,
    // then one byte per sound.
    PutMap({3, 1, 0, 1, 2, 0, 0});  // ids 0 -> 1, 1 -> 0, 2 -> 1; two sounds
    ASSERT_TRUE(Manager().LoadSounds(4));
    EXPECT_TRUE(Logged("LoadSounds 4"));
    EXPECT_TRUE(Logged("opened sound map"));
    EXPECT_EQ(Manager().GetIdCount(), 3);
    EXPECT_EQ(Manager().GetSoundCount(), 2);
    EXPECT_TRUE(data_.Get("0.snd") == wav_);
    EXPECT_TRUE(data_.Get("1.snd") == mp3_);
    EXPECT_FALSE(dir_.Has("0.snd")) << "copies go to the data folder";

    // Id 0 maps to sound 1, so it is the MP3 copy that plays here.
    ASSERT_TRUE(Manager().PlaySnd(0));
    EXPECT_TRUE(Logged("PlaySnd(0) loop=1"));
    EXPECT_TRUE(Logged("playMusic()"));
    EXPECT_EQ(Manager().GetCurrentId(), 0);
    EXPECT_EQ(StatusesUntilStopped().back(), std::make_pair(0, 0));
    EXPECT_FALSE(Capture(device_->OpenCount()).empty());
    EXPECT_EQ(Manager().GetCurrentId(), 0) << "the id stays after the sound ended by itself";

    manager_.reset();
    EXPECT_FALSE(data_.Has("0.snd"));
    EXPECT_FALSE(data_.Has("1.snd"));
    // The player may still hold the copy open after the sound ended, and the removal must work all
    // the same.
    EXPECT_FALSE(Logged("Remove failed err - " + data_.File("1.snd"))) << "an open file is removed all the same";
}

TEST_F(SoundManagerTest, ASoundThePackageLacksLeavesNoCopyAndNoFailedRemoval)
{
    PutMap({2, 0, 2, 3, 0, 0, 0});  // three sounds, of which the package holds 0 and 1 but not 2
    // A sound that is missing from the package does not fail the loading; the others are still
    // copied.
    ASSERT_TRUE(Manager().LoadSounds(0));
    EXPECT_FALSE(data_.Has("2.snd"));
    manager_.reset();
    EXPECT_FALSE(data_.Has("0.snd"));
    EXPECT_FALSE(data_.Has("1.snd"));
    // The destructor must not try to remove a copy that was never made, which would log a failed
    // removal.
    for (const auto& [channel, text] : lines_)
        EXPECT_EQ(text.find("Remove failed"), std::string::npos) << text;
}

TEST_F(SoundManagerTest, ShortOrMissingMapsLoadNothing)
{
    EXPECT_FALSE(Manager().LoadSounds(0)) << "no map";
    // Each map promises more than it holds: five ids and none given, two ids and one given, three
    // sounds and one byte for them. None may leave a half filled table behind.
    for (const std::vector<uint8_t>& map : {std::vector<uint8_t>{5}, std::vector<uint8_t>{2, 0}, std::vector<uint8_t>{1, 0, 3, 0}}) {
        PutMap(map);
        EXPECT_FALSE(Manager().LoadSounds(0));
        EXPECT_EQ(Manager().GetSoundCount(), 0);
        EXPECT_EQ(Manager().GetIdCount(), 0);
    }
    EXPECT_FALSE(Manager().PlaySnd(0));
    EXPECT_TRUE(Logged("No sounds loaded in this SKU."));

    // A later good map replaces the tables; a bad one after it keeps them.
    PutMap({1, 0, 1, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    // Nine ids are promised and none follow, so the load fails; the counts of the good map must be
    // left as they were.
    PutMap({9});
    EXPECT_FALSE(Manager().LoadSounds(0));
    EXPECT_EQ(Manager().GetSoundCount(), 1);
    EXPECT_EQ(Manager().GetIdCount(), 1);
}

TEST_F(SoundManagerTest, PlaySndEdgeCases)
{
    // With this pace nothing moves on by itself, so the statuses below depend on the calls and not
    // on how long the sound is.
    UseDevice(host::HeadlessPace::Manual);  // a started sound keeps playing
    PutMap({2, 1, 0, 2, 0, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));

    // The map has two ids, 0 and 1, so 2 is the first invalid one.
    EXPECT_FALSE(Manager().PlaySnd(2));
    EXPECT_TRUE(Logged("Invalid sound identifier (2) requested."));

    ASSERT_TRUE(Manager().PlaySnd(1));
    // PlaySnd can return before the play thread has got to playing, so the status is awaited
    // before anything is asked about it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return AudioPlayerGetStatus(owner_.music) == kPlayerPlaying; }));
    EXPECT_TRUE(Manager().IsPlaying(5)) << "any id: the music player plays";
    EXPECT_TRUE(Manager().IsPlaying(-1));
    EXPECT_FALSE(Manager().PlaySnd(7)) << "at or above the id count";
    EXPECT_EQ(Manager().GetCurrentId(), 1) << "and nothing stopped";

    // A negative id is a request to stop: it answers false although it did its work, unlike an id
    // that is too large, which stops nothing.
    EXPECT_FALSE(Manager().PlaySnd(-1));
    EXPECT_TRUE(Logged("Playsound -1 -> StopSnd"));
    EXPECT_EQ(Manager().GetCurrentId(), -1);
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerStopped);
    EXPECT_FALSE(Manager().IsPlaying(-1));

    Manager().SetEnabled(false);
    EXPECT_TRUE(Manager().PlaySnd(0)) << "switched off: true, and nothing plays";
    EXPECT_TRUE(Logged("sound not enabled"));
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerStopped);
    Manager().SetEnabled(true);

    owner_.suspended = true;
    EXPECT_FALSE(Manager().PlaySnd(0));
    EXPECT_TRUE(Logged("PlaySnd failed: app is suspended. Old=0"));
    owner_.suspended = false;
    // A sound refused during the suspension must not be started late by the resume.
    Manager().Resume();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerStopped) << "not kept for the resume";

    ASSERT_TRUE(Manager().PlaySnd(0));
    Manager().SetEnabled(false);
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerStopped) << "switching off stops the sound";
    Manager().SetEnabled(true);

    ASSERT_TRUE(Manager().PlaySnd(1));
    Manager().StopSndById(-3);
    EXPECT_EQ(Manager().GetCurrentId(), 1) << "a negative id stops nothing";
    Manager().StopSndById(0);
    EXPECT_EQ(Manager().GetCurrentId(), -1) << "any other id stops the music";
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerStopped);

    // StopAll stops only a current id below the sound count.
    ASSERT_TRUE(Manager().PlaySnd(1));
    Manager().StopAll();
    EXPECT_EQ(Manager().GetCurrentId(), -1);
}

// The simple case: the pause keeps the player's place and the resume goes on with the same sound.
TEST_F(SoundManagerTest, SuspendPausesAndResumePlays)
{
    UseDevice(host::HeadlessPace::Manual);
    PutMap({1, 0, 1, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    ASSERT_TRUE(Manager().PlaySnd(0));
    // The suspension is meant to meet a playing sound, so the test waits until the thread has
    // reached that state.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return AudioPlayerGetStatus(owner_.music) == kPlayerPlaying; }));
    Manager().Suspend();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerPaused);
    EXPECT_TRUE(Logged("Suspending sound. Current= 0"));
    Manager().Resume();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.music), kPlayerPlaying);
    EXPECT_TRUE(Logged("Resuming sound. Current= 0"));
}

// A suspension that comes while the engine is suspended already (the shell's, before a script
// resumes after its text input) pauses nothing more and forgets nothing: the resume brings back
// what the first one paused.
TEST_F(SoundManagerTest, ASecondSuspensionKeepsWhatTheFirstPaused)
{
    UseDevice(host::HeadlessPace::Manual);
    PutMap({1, 0, 1, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    dir_.Put("jingle", wav_);
    // Runs once for each player, since the manager has to remember separately what it paused on
    // the one and on the other.
    for (const bool soundFile : {false, true}) {
        SCOPED_TRACE(soundFile ? "sound file" : "numbered sound");
        CAudioPlayer* player = soundFile ? owner_.soundFile : owner_.music;
        ASSERT_TRUE(soundFile ? Manager().PlaySoundFile("jingle", 0, 1) : Manager().PlaySnd(0));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return AudioPlayerGetStatus(player) == kPlayerPlaying; }));
        Manager().Suspend();
        Manager().Suspend();
        EXPECT_EQ(AudioPlayerGetStatus(player), kPlayerPaused);
        Manager().Resume();
        EXPECT_EQ(AudioPlayerGetStatus(player), kPlayerPlaying);
        // A resume without a suspension before it must change nothing.
        Manager().Resume();
        EXPECT_EQ(AudioPlayerGetStatus(player), kPlayerPlaying);
    }
    Manager().StopSoundFile(0);
    host::MainQueue().Clear();
}

// What a game stops or pauses while the engine is suspended (its suspend handler, say) stays so
// when the engine resumes.
TEST_F(SoundManagerTest, ASoundStoppedWhileSuspendedStaysStoppedOnResume)
{
    UseDevice(host::HeadlessPace::Manual);
    PutMap({1, 0, 1, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    dir_.Put("jingle", wav_);
    // Each case names the player it plays on, the call made during the suspension and the status
    // expected after the resume. The calls are lambdas without captures, so they fit a plain
    // function pointer.
    struct Case {
        const char* name;
        bool soundFile;
        void (*stop)(CSoundManager&);
        int32_t after;
    };
    const Case cases[] = {
        {"StopSnd", false, [](CSoundManager& m) { m.StopSnd(); }, kPlayerStopped},
        {"StopSndById", false, [](CSoundManager& m) { m.StopSndById(0); }, kPlayerStopped},
        {"switched off", false, [](CSoundManager& m) { m.SetEnabled(false); }, kPlayerStopped},
        {"PlaySnd(-1)", false, [](CSoundManager& m) { m.PlaySnd(-1); }, kPlayerStopped},
        {"StopSoundFile", true, [](CSoundManager& m) { m.StopSoundFile(0); }, kPlayerStopped},
        {"PauseSoundFile", true, [](CSoundManager& m) { m.PauseSoundFile(); }, kPlayerPaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "switched off" case leaves the manager disabled, and a disabled manager would play
        // nothing in the cases after it.
        Manager().SetEnabled(true);
        CAudioPlayer* player = c.soundFile ? owner_.soundFile : owner_.music;
        ASSERT_TRUE(c.soundFile ? Manager().PlaySoundFile("jingle", 0, 1) : Manager().PlaySnd(0));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return AudioPlayerGetStatus(player) == kPlayerPlaying; }));
        Manager().Suspend();
        // Makes sure that the suspension itself paused the player; otherwise the status after the
        // resume would prove nothing.
        ASSERT_EQ(AudioPlayerGetStatus(player), kPlayerPaused);
        c.stop(Manager());
        Manager().Resume();
        EXPECT_EQ(AudioPlayerGetStatus(player), c.after);
    }
    // The file the game paused comes back when the game resumes it.
    Manager().ResumeSoundFile();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.soundFile), kPlayerPlaying);
    Manager().StopSoundFile(0);
    host::MainQueue().Clear();
}

TEST_F(SoundManagerTest, VolumesAndSwitches)
{
    // The word holds the same 16-bit level in both halves. 50 percent of 0x10000 is 0x8000, giving
    // 0x80008000; 100 percent would be 0x10000, which does not fit 16 bits and is held at 0xFFFF.
    // A negative volume gives 0.
    EXPECT_EQ(CSoundManager::VolumeWord(100, 0x10000), 0xFFFFFFFFu);
    EXPECT_EQ(CSoundManager::VolumeWord(50, 0x10000), 0x80008000u);
    EXPECT_EQ(CSoundManager::VolumeWord(0, 0x10000), 0u);
    EXPECT_EQ(CSoundManager::VolumeWord(INT32_MAX, INT32_MAX), 0xFFFFFFFFu) << "no overflow";
    EXPECT_EQ(CSoundManager::VolumeWord(-5, 0x10000), 0u);

    // The sound file volume is held to 0 to 100, while the music volume keeps what it was given,
    // 150 included.
    Manager().SetSoundFileVolume(150);
    EXPECT_EQ(Manager().GetSoundFileVolume(), 100);
    Manager().SetSoundFileVolume(-1);
    EXPECT_EQ(Manager().GetSoundFileVolume(), 0);
    Manager().SetMusicVolume(150);
    EXPECT_EQ(Manager().GetMusicVolume(), 150);
    // Zero becomes 1 through this setter, although PlaySoundFile can set the count to 0, as
    // SoundFilesLoopUntilStoppedAndKeepTheirCopies expects.
    Manager().SetLoopCount(0);
    EXPECT_EQ(Manager().GetLoopCount(), 1);
    Manager().SetLoopCount(3);
    EXPECT_EQ(Manager().GetLoopCount(), 3);
    EXPECT_EQ(Manager().GetZero(), 0);
    EXPECT_FALSE(Manager().IsSoundAllowed()) << "no settings";
    EXPECT_NE(Manager().GetSequencer(), nullptr);
}

// The output opens at full volume on every start: a music volume set before a sound starts is
// not heard in it (only one set while it plays), and a restarted player starts at full volume
// again. The sound file is given its own volume at each start, its repeats too.
TEST_F(SoundManagerTest, EveryStartIsAtFullVolumeUntilAVolumeIsSet)
{
    UseDevice(host::HeadlessPace::Manual);  // a started sound keeps playing
    PutMap({1, 0, 1, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    // One output object serves all of the player's starts, so this reference stays good across the
    // restarts below.
    CWaveOutput& music = owner_.music->GetOutput();
    const auto playing = [&](CAudioPlayer* player) {
        return testsupport::WaitUntil([&] { return AudioPlayerGetStatus(player) == kPlayerPlaying; });
    };

    Manager().SetMusicVolume(50);
    ASSERT_TRUE(Manager().PlaySnd(0));
    ASSERT_TRUE(playing(owner_.music));
    EXPECT_EQ(music.GetDeviceVolume(), 0xFFFFFFFFu) << "set before the sound started";
    // The same value as before, but now with the output open, so this time it reaches the device.
    Manager().SetMusicVolume(50);
    EXPECT_EQ(music.GetDeviceVolume(), 0x80008000u);
    // Stopped and started on the player itself, past the manager, to show that the reset to full
    // volume comes with any start.
    AudioPlayerStop(owner_.music);
    AudioPlayerPlay(owner_.music);
    ASSERT_TRUE(playing(owner_.music));
    EXPECT_EQ(music.GetDeviceVolume(), 0xFFFFFFFFu) << "the player restarted";
    Manager().SetMusicVolume(25);
    ASSERT_TRUE(Manager().PlaySnd(0));
    ASSERT_TRUE(playing(owner_.music));
    EXPECT_EQ(music.GetDeviceVolume(), 0xFFFFFFFFu) << "the next sound";
    Manager().StopSnd();

    dir_.Put("jingle", wav_);
    Manager().SetSoundFileVolume(30);
    const uint32_t word = CSoundManager::VolumeWord(30, 0x10000);
    CWaveOutput& file = owner_.soundFile->GetOutput();
    ASSERT_TRUE(Manager().PlaySoundFile("jingle", 0, 1));
    ASSERT_TRUE(playing(owner_.soundFile));
    EXPECT_EQ(file.GetDeviceVolume(), word);
    // The file plays to its end; its drain waits on the engine's clock.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        // The device plays nothing unless told to, and the drain waits for engine time, so each
        // turn has to move both: blocks on the device and 10 ms on the virtual clock.
        device_->PlayBlocks(64);
        host::Sleep(10);
        return AudioPlayerGetStatus(owner_.soundFile) == kPlayerStopped;
    }));
    Manager().OnPlayerStatus(kPlayerStopped, 0);  // as the main window hands it on
    ASSERT_TRUE(playing(owner_.soundFile));
    EXPECT_EQ(file.GetDeviceVolume(), word) << "the repeat";
    Manager().StopSoundFile(0);
    host::MainQueue().Clear();
}

TEST_F(SoundManagerTest, SoundFilesLoopUntilStoppedAndKeepTheirCopies)
{
    dir_.Put("jingle", wav_);
    host::MainQueue().Clear();
    // A loop argument of 0 plays the file once; with 1, as below, it starts again each time its
    // end is reported.
    ASSERT_TRUE(Manager().PlaySoundFile("jingle", 0, 0));
    EXPECT_EQ(Manager().GetLoopCount(), 0);
    EXPECT_TRUE(data_.Get("jingle.snd") == wav_);
    WaitStopped(owner_.soundFile);
    // The stop of the first play is still queued and would be counted as a restart.
    host::MainQueue().Clear();

    // The player tells the main window; the window hands the status to the manager.
    ASSERT_TRUE(Manager().PlaySoundFile("jingle", 0, 1));
    const int opens = device_->OpenCount();
    host::Message m;
    int restarts = 0;
    testsupport::WaitUntil([&] {
        // The window's part is done by hand: a status of 0 in the main queue is passed to the
        // manager, which then starts the file again. The wait of at most 50 ms lets the outer
        // limit be checked.
        if (host::MainQueue().Wait(50) && host::MainQueue().Peek(m) && m.id == host::WM_PLAYER_STATUS && m.wParam == 0) {
            Manager().OnPlayerStatus(m.wParam, m.lParam);
            ++restarts;
        }
        return restarts == 2;
    }, std::chrono::minutes(2));
    EXPECT_EQ(restarts, 2);
    // The restart may open the device a little later on its thread, so this waits. If the first
    // opening is already in opens, two restarts bring the count to opens + 2.
    testsupport::WaitUntil([&] { return device_->OpenCount() > opens + 1; });
    EXPECT_GT(device_->OpenCount(), opens + 1) << "it started again, twice";
    Manager().StopSoundFile(0);
    EXPECT_FALSE(Manager().IsSoundFileActive());
    EXPECT_EQ(AudioPlayerGetStatus(owner_.soundFile), kPlayerStopped);
    // A stop reported after StopSoundFile must not be taken for the end of a loop.
    Manager().OnPlayerStatus(0, 0);
    EXPECT_EQ(AudioPlayerGetStatus(owner_.soundFile), kPlayerStopped) << "a stopped file does not restart";

    // A stale copy (another run's, cut short) is rewritten.
    data_.Put("jingle.snd", std::vector<uint8_t>(wav_.begin(), wav_.begin() + 100));
    ASSERT_TRUE(Manager().PlaySoundFile("jingle", 0, 0));
    EXPECT_TRUE(data_.Get("jingle.snd") == wav_);
    Manager().StopSoundFile(0);

    // Names that would leave the package fail like missing files, each told once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Manager().PlaySoundFile("../jingle", 0, 0));
        EXPECT_FALSE(Manager().PlaySoundFile("missing", 0, 0));
    }
    for (const char* name : {"../jingle", "missing"}) {
        const std::string told = std::string("playSoundFile: the sound file \"") + name + "\" is not in the package: nothing plays";
        EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                                [&](const auto& line) { return line.first == kLogWarning && line.second == told; }),
                  1)
            << told;
    }

    manager_.reset();
    // Copies of numbered sounds are removed with the manager; a named copy remains in the data
    // folder.
    EXPECT_TRUE(data_.Has("jingle.snd")) << "named copies stay";
    host::MainQueue().Clear();
}

TEST_F(SoundManagerTest, PauseAndResumeTheSoundFile)
{
    UseDevice(host::HeadlessPace::Manual);
    dir_.Put("jingle", wav_);
    ASSERT_TRUE(Manager().PlaySoundFile("jingle", 0, 1));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return AudioPlayerGetStatus(owner_.soundFile) == kPlayerPlaying; }));
    Manager().PauseSoundFile();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.soundFile), kPlayerPaused);
    // A paused file counts as not active, the same answer as for a stopped one, so only the
    // player's status tells the two apart.
    EXPECT_FALSE(Manager().IsSoundFileActive());
    Manager().ResumeSoundFile();
    EXPECT_EQ(AudioPlayerGetStatus(owner_.soundFile), kPlayerPlaying);
    EXPECT_TRUE(Manager().IsSoundFileActive());
    Manager().StopSoundFile(0);
    host::MainQueue().Clear();
}

// A sound file or a map past its cap is refused before it is read, as a missing one is, with one
// warning naming it and its size; the copies together stay within their total.
TEST_F(SoundManagerTest, SoundsPastTheirCapsAreNotCopied)
{
    const int64_t cap = CSoundManager::kMaxSoundFileBytes;
    // Stretches a file of one byte to the wanted size. The rest reads as zeros and on most file
    // systems takes no room, so files at the cap cost little here.
    const auto sparse = [this](const std::string& name, int64_t size) {
        dir_.Put(name, "x");
        ASSERT_EQ(::truncate(dir_.File(name).c_str(), static_cast<off_t>(size)), 0);
    };
    // Sound 1 is one byte past the cap; 2..8 are at it and fill the total but for the wav's
    // bytes, which sound 9 would pass.
    static_assert(CSoundManager::kMaxCopiedBytes == 8 * CSoundManager::kMaxSoundFileBytes);
    sparse("1", cap + 1);
    for (int n = 2; n <= 9; ++n)
        sparse(std::to_string(n), cap);
    // One id, mapped to sound 0, then ten sounds. The loading succeeds although two of them are
    // refused.
    PutMap({1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Manager().LoadSounds(0));
    EXPECT_TRUE(data_.Get("0.snd") == wav_);
    EXPECT_FALSE(data_.Has("1.snd"));
    for (int n = 2; n <= 8; ++n) {
        EXPECT_EQ(std::filesystem::file_size(data_.File(std::to_string(n) + ".snd")), static_cast<uintmax_t>(cap)) << n;
    }
    // Seven copies at the cap leave one cap of the total, and the wav has used a part of that;
    // sound 9 needs all of it. Sound 1 was refused and takes nothing from the total.
    EXPECT_FALSE(data_.Has("9.snd"));
    EXPECT_TRUE(Logged("the file \"1\" is 33554433 bytes, more than the 33554432 such a file may have: it is not read"));
    EXPECT_TRUE(Logged("the sound \"9\" of 33554432 bytes is not copied: the copies would pass the 268435456 bytes they may take"));

    // Named sound files: past the cap, and past what is left of the total.
    sparse("huge.mp3", cap + 1);
    EXPECT_FALSE(Manager().PlaySoundFile("huge.mp3", 0, 0));
    EXPECT_TRUE(Logged("the file \"huge.mp3\" is 33554433 bytes, more than the 33554432 such a file may have: it is not read"));
    // Exactly at the cap, so its own size is allowed; it is the used up total that refuses it.
    sparse("jingle", cap);
    EXPECT_FALSE(Manager().PlaySoundFile("jingle", 0, 0));
    EXPECT_FALSE(data_.Has("huge.mp3.snd"));
    EXPECT_FALSE(data_.Has("jingle.snd"));
    // Destroying the manager removes its numbered copies and drops its count of copied bytes.
    manager_.reset();

    // A new manager has the whole total again: the named file is copied.
    EXPECT_TRUE(Manager().PlaySoundFile("jingle", 0, 0));
    EXPECT_EQ(std::filesystem::file_size(data_.File("jingle.snd")), static_cast<uintmax_t>(cap));
    Manager().StopSoundFile(0);
    host::MainQueue().Clear();
    manager_.reset();

    // The map itself.
    sparse("s.map", int64_t{2} << 30);
    // The earlier lines are dropped, so what is found below comes from this load.
    lines_.clear();
    EXPECT_FALSE(Manager().LoadSounds(0));
    EXPECT_TRUE(Logged("the file \"s.map\" is 2147483648 bytes, more than the 65536 such a file may have: it is not read"));
    EXPECT_EQ(Manager().GetSoundCount(), 0);
}

TEST_F(SoundManagerTest, AStopSignalEndsTheLoading)
{
    PutMap({1, 0, 2, 0, 0});
    // The flag is shared by the whole process. It is cleared right after the load, with the result
    // kept in a variable, so that no later work sees a stop request.
    host::RaiseStopFlag(SIGTERM);
    const bool loaded = Manager().LoadSounds(0);
    host::RaiseStopFlag(0);
    EXPECT_FALSE(loaded);
    // Both sounds are in the package, so a missing copy can only come from the load having ended
    // early.
    EXPECT_FALSE(data_.Has("0.snd"));
    EXPECT_FALSE(data_.Has("1.snd"));
}

}  // namespace
