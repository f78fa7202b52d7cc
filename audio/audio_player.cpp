/*
 * Plays one audio source at a time, a local file or a net stream, on a play thread that the
 * control calls start, pause and stop. Opening sets sourceKind_, which later selects the loop, the
 * seek and the rewind. The thread opens the output, decodes into its blocks, passes them through
 * the effects in WriteBlock and finishes in EndPlay. Control calls share controlLock_, with
 * pauseLock_ or decodeLock_ taken inside it. Stop joins the thread while holding controlLock_, so
 * the thread must not block on that lock. The plain functions at the end wrap the class and
 * tolerate a null player.
 */
#include "audio/audio_player.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/clock.h"
#include "host/message_queue.h"
#include "host/sync.h"

namespace {

// The play thread's short waits: real time, or on the virtual clock until its next step (the
// play thread is a clocked one).
void WaitMs(uint32_t ms)
{
    // Nothing sets this local event, so the wait runs until its time is up.
    host::Event wait(false, false);
    wait.Wait(ms);
}

}  // namespace

CAudioPlayer::CAudioPlayer()
{
    uint32_t fadeIn = 0;
    output_.GetSettings(&outputBufferMs_, &keepDeviceOpen_, &fadeIn);
    LoadDecoderPlugins();
}

// Close comes first: it joins the play thread and closes the plug-in decoder while the output and
// the plug-ins' code still exist.
CAudioPlayer::~CAudioPlayer()
{
    Close();
    output_.Close();
    UnloadDecoderPlugins();
    source_.reset();
}

// Returns 1 when a decoder takes the file, else 0. The control lock is taken again by Close and
// OpenSource on the same thread, so it has to be re-entrant.
int CAudioPlayer::OpenFile(const std::u16string& path)
{
    CAutoLock control(&controlLock_);
    Close();
    auto reader = std::make_unique<CFileReader>();
    if (!reader->Open(path))
        return 0;
    if (OpenSource(std::move(reader), path))
        return 1;
    // Neither WAVE nor MPEG audio: an Ogg Vorbis file plays through its own decoder.
    return OpenOggFile(path);
}

// Takes over the reader and closes it when no decoder accepts it. The earlier source is gone even
// when the answer is 0, since Close runs before the reader is checked.
int CAudioPlayer::OpenSource(std::unique_ptr<CReader> reader, const std::u16string& path)
{
    CAutoLock control(&controlLock_);
    Close();
    atStart_.store(true);
    if (!reader)
        return 0;
    source_ = std::move(reader);
    path_ = path;
    // A RIFF WAVE file is taken for what it says it is before the frame search: PCM samples can
    // look like a pair of MPEG frame headers.
    if (OpenWav() || OpenMpeg())
        return 1;
    source_->Close();
    source_.reset();
    path_.clear();
    return 0;
}

int CAudioPlayer::OpenUrl(const std::u16string& url)
{
    CAutoLock control(&controlLock_);
    Close();
    if (!netReader_.SetUrl(url))
        return 0;
    sourceKind_ = kSourceNetStream;
    return 1;
}

// Stop has to run first: it joins the thread that uses the decoders, and its Seek(0) still needs
// the source and sourceKind_. That is why sourceKind_ is cleared last.
void CAudioPlayer::Close()
{
    CAutoLock control(&controlLock_);
    Stop();
    ClosePlugin();
    if (source_)
        source_->Close();
    source_.reset();
    netReader_.Close();
    CloseNetDecoders();
    CloseOgg();
    CloseWav();
    ResetNetState();
    format_ = MpegFrameHeader{};
    path_.clear();
    length_ = 0;
    sourceKind_ = kSourceNone;
}

int CAudioPlayer::Play()
{
    // StartPlay gives the control lock back before it returns. The new thread needs that lock in
    // OpenOutput, so settling the clocked work while holding it would keep the play from getting
    // started.
    int answer = StartPlay();
    // A play thread that came to the lock while this call held it may take it now.
    controlReleased_.Set();
    // On the virtual clock the new play runs up to its first wait for sound time before the
    // program goes on, so it is heard from the frame that started it.
    host::SettleClockedWork();
    return answer;
}

int CAudioPlayer::StartPlay()
{
    CAutoLock control(&controlLock_);
    if (sourceKind_ == kSourceNone)
        return 0;
    // Pause works as a toggle, so calling it on a paused player resumes it.
    if (status_.load() == kPlayerPaused) {
        Pause();
        return 1;
    }
    if (status_.load() != kPlayerStopped)
        return 0;
    // A play that ended by itself leaves its thread finishing: nothing of it takes the control
    // lock any more.
    JoinPlayThread();
    stopRequested_.store(false);
    output_.SetPlayStarting(true);
    // Opening is announced here, so a second Play before the thread runs sees a busy player.
    SetStatus(kPlayerOpening, 0);
    playThread_ = std::make_unique<host::Thread>();
    // When the thread cannot start, the window still gets a closing message: Opening is followed
    // by Stopped with error 1.
    if (!playThread_->StartClocked([this] { PlayThreadProc(); }, "in the audio play thread")) {
        playThread_.reset();
        output_.SetPlayStarting(false);
        SetStatus(kPlayerStopped, 1);
        return 0;
    }
    return 1;
}

// Toggles between playing and paused; in another state it changes nothing. The range test depends
// on the order of the source kinds: one added outside kSourceMpegFile to kSourcePluginFile cannot
// be paused.
void CAudioPlayer::Pause()
{
    CAutoLock control(&controlLock_);
    if (sourceKind_ < kSourceMpegFile || sourceKind_ > kSourcePluginFile)
        return;
    CAutoLock pause(&pauseLock_);
    if (status_.load() == kPlayerPlaying) {
        SetStatus(kPlayerPaused, 0);
        output_.Pause(true);
        prebuffering_.store(false);
    } else if (status_.load() == kPlayerPaused) {
        // A full queue can sound at once. Otherwise the output stays paused and WriteBlock starts
        // it when enough is queued, or EndPlay does if the source ends first.
        if (output_.GetQueuedCount() == static_cast<int32_t>(output_.GetBlockCount()))
            output_.Pause(false);
        else
            prebuffering_.store(true);
        SetStatus(kPlayerPlaying, 0);
    }
}

void CAudioPlayer::JoinPlayThread()
{
    if (!playThread_)
        return;
    playThread_->Join();
    playThread_.reset();
}

void CAudioPlayer::Stop()
{
    CAutoLock control(&controlLock_);
    if (playThread_) {
        // The flag goes up before the calls that wake the thread, so that a thread released from
        // its wait finds it in TakeFreeBlock and leaves.
        stopRequested_.store(true);
        netReader_.RequestStop();
        // Releases a thread that waits for a free block.
        output_.Reset();
        JoinPlayThread();
    }
    positionBase_.store(0);
    samplesWritten_.store(0);
    endReached_.store(false);
    prebuffering_.store(false);
    stopRequested_.store(false);
    seekPending_.store(false);
    Seek(0);
}

// Returns 1 when the decoder moved, and 0 without a source, at or past the end, or for a kind with
// no seek of its own. Negative times count as 0.
int CAudioPlayer::Seek(int32_t ms)
{
    CAutoLock control(&controlLock_);
    CAutoLock decode(&decodeLock_);
    if (sourceKind_ == kSourceNone)
        return 0;
    if (ms < 0)
        ms = 0;
    const double lengthMs =
        format_.sampleRate > 0 ? static_cast<double>(length_) / format_.sampleRate * 1000.0 : 0.0;
    // 441000 samples at 44100 Hz last 10000 ms, so 9999 is accepted and 10000 refused. With an
    // unknown length even 0 is refused.
    if (!(ms < lengthMs))
        return 0;
    int done = 0;
    switch (sourceKind_) {
    case kSourceMpegFile: done = SeekMpeg(ms); break;
    case kSourceOggFile: done = SeekOgg(ms); break;
    case kSourceWaveFile: done = SeekWav(ms); break;
    case kSourcePluginFile: done = SeekPlugin(ms); break;
    default: return 0;
    }
    // Play from position 0 gets WriteBlock's handling of the opening silence; play from elsewhere
    // does not.
    atStart_.store(positionBase_.load() == 0);
    // The position is positionBase_ plus samplesWritten_, so the count restarts at the new base. A
    // failed seek leaves it alone.
    if (done) {
        samplesWritten_.store(0);
        endReached_.store(false);
    }
    return done;
}

// The queue is borrowed, and the play thread posts to it too, so it must outlive that use. Null
// turns the player's messages off.
void CAudioPlayer::SetNotifyWindow(host::MessageQueue* window)
{
    notify_.store(window);
    netReader_.SetNotifyWindow(window);
}

void CAudioPlayer::SetVolume(uint32_t volume, int deviceWide)
{
    if (deviceWide) {
        if (auto device = host::AudioDevice())
            device->SetVolume(volume);
        return;
    }
    output_.SetVolume(volume);
}

void CAudioPlayer::PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam)
{
    if (host::MessageQueue* window = notify_.load())
        window->Post(id, wParam, lParam);
}

// The exchange compares and sets in one step, so a repeated status posts nothing: Opening is set
// by StartPlay and again by PlayFileLoop, but announced once. An error passed with an unchanged
// status is dropped.
void CAudioPlayer::SetStatus(int32_t status, int32_t error)
{
    if (status_.exchange(status) != status)
        PostMessage(host::WM_PLAYER_STATUS, static_cast<uintptr_t>(status), error);
}

void CAudioPlayer::PostLevel()
{
    host::MessageQueue* window = notify_.load();
    // One level message waiting is enough: the UI reads the newest levels when it gets there.
    if (window == nullptr || window->Contains(host::WM_PLAYER_LEVEL))
        return;
    window->Post(host::WM_PLAYER_LEVEL, static_cast<uintptr_t>(output_.GetLeftLevel()), output_.GetRightLevel());
}

// Bytes of one sample of one channel. Stream format 3 takes its width from the plug-in, as a
// plug-in file does, and a width not yet known counts as 2 bytes.
int CAudioPlayer::SampleWidthBytes() const
{
    if (sourceKind_ == kSourceWaveFile)
        return waveBits_ / 8;
    if (sourceKind_ == kSourcePluginFile || (sourceKind_ == kSourceNetStream && streamFormat_ == 3))
        return pluginBitsPerSample_ > 0 ? pluginBitsPerSample_ / 8 : 2;
    return 2;
}

void CAudioPlayer::ApplySoftwareVolume(uint8_t* data, uint32_t bytes)
{
    if (softwareVolumeOn_)
        output_.ScaleVolume(data, bytes, softwareVolume_);
}

void CAudioPlayer::PlayThreadProc()
{
    if (sourceKind_ == kSourceNetStream)
        PlayNetLoop();
    else
        PlayFileLoop();
    output_.SetPlayStarting(false);
}

int CAudioPlayer::RunSourceLoop()
{
    switch (sourceKind_) {
    case kSourceMpegFile: return PlayMpegLoop();
    case kSourceOggFile: return PlayOggLoop();
    case kSourceWaveFile: return PlayWavLoop();
    case kSourcePluginFile: return PlayPluginLoop();
    default: return kLoopError;
    }
}

void CAudioPlayer::PlayFileLoop()
{
    SetStatus(kPlayerOpening, 0);
    if (!OpenOutput()) {
        // A stop that came while the output was opening is no failure.
        EndPlay(false, !stopRequested_.load());
        return;
    }
    SetStatus(kPlayerPlaying, 0);
    while (true) {
        // EndPlay sets this flag, so a source loop that has already ended the play is not ended a
        // second time below.
        playEnded_ = false;
        const int answer = RunSourceLoop();
        if (answer == kLoopEnd) {
            if (playEnded_ || EndPlay(true, false) == 1)
                return;
            continue;  // a seek arrived while the output drained
        }
        // Any answer but kLoopEnd drops what is still queued; kLoopError also reports an error and
        // closes the device.
        EndPlay(false, answer == kLoopError);
        return;
    }
}

bool CAudioPlayer::OpenOutput()
{
    if (stopRequested_.load())
        return false;
    // Stop holds the control lock while it joins this thread: wait for the lock only as long as
    // no stop is asked for.
    while (!controlLock_.TryLock()) {
        if (stopRequested_.load())
            return false;
        // The wait is short so that the stop flag is looked at again even if controlReleased_ is
        // not set.
        controlReleased_.Wait(1);
    }
    // Released also when an allocation fails below: the owner's Stop waits for the lock.
    struct Release {
        CCritSec& lock;
        ~Release() { lock.Unlock(); }
    } release{controlLock_};
    const int channels = format_.channels;
    const int rate = format_.sampleRate;
    bool opened = output_.Open(channels, rate, SampleWidthBytes() * 8);
    if (opened) {
        blockSize_ = output_.GetBlockSize();
        // The output starts paused, so blocks gather silently until WriteBlock finds enough of
        // them queued.
        output_.Pause(true);
        codec_.Open();
        bassBoost_.SetFormat(channels, rate);
        delay0_.SetFormat(channels, rate);
        delay1_.SetFormat(channels, rate);
        if (channels == 2)
            chorus_.Allocate(rate);
        prebuffering_.store(true);
        if (playThread_)
            playThread_->SetPriority(playPriority_);
    }
    return opened;
}

// Answers 1 with a new block in current_, -1 when none is free, and 0 on a stop or seek. A block
// obtained along with a 0 is still recorded; EndPlay and HandleSeek clear it.
int CAudioPlayer::TakeFreeBlock()
{
    WaveHeader* block = output_.GetFreeBlock();
    if (block != nullptr) {
        current_ = block;
        freeBytes_ = blockSize_;
    }
    if (stopRequested_.load() || seekPending_.load())
        return 0;
    return block != nullptr ? 1 : -1;
}

// Trims silence at either end of a file, runs the effects, queues the block and starts a
// prebuffering output. The length is in bytes.
void CAudioPlayer::WriteBlock(WaveHeader* block, uint32_t length)
{
    if (block == nullptr)
        return;
    const int w = SampleWidthBytes();
    const int channels = format_.channels;
    // Bytes of one sample across the channels: 2 * 2 = 4 for 16-bit stereo. The minimum of 1 keeps
    // the divisions below from dividing by zero.
    const uint32_t frame = static_cast<uint32_t>(std::max(1, w * channels));
    uint8_t* data = block->data;
    if (sourceKind_ != kSourceNetStream) {
        if (atStart_.load()) {
            output_.CancelFadeIn();
            if (silenceTrim_) {
                const uint32_t silent = output_.CountSilence(true, data, length);
                // Skipped silence still counts as position: 17640 silent bytes at 4 per frame move
                // the base on by 4410 samples.
                positionBase_.fetch_add(silent / frame);
                // A wholly silent block goes out empty and atStart_ stays set, so the trimming
                // carries on in the next block.
                if (silent >= length) {
                    block->bufferLength = 0;
                    output_.Write(block);
                    WaitMs(1);
                    return;
                }
                std::memmove(data, data + silent, length - silent);
                length -= silent;
            }
            atStart_.store(false);
        } else if (silenceTrim_) {
            // The end was cut in an earlier block, so whatever follows goes out empty.
            if (endReached_.load()) {
                block->bufferLength = 0;
                output_.Write(block);
                return;
            }
            const uint64_t tail = static_cast<uint64_t>(format_.sampleRate) * 10;
            const uint64_t at = static_cast<uint64_t>(positionBase_.load()) + samplesWritten_.load();
            // Looks for closing silence in the last ten seconds: with 2646000 samples at 44100 Hz,
            // in blocks starting at 2205000 or later.
            if (at + tail >= length_) {
                const uint32_t silent = output_.CountSilence(false, data, length);
                // Silence of up to a hundredth of a second is kept: 2 * 44100 * 2 / 100 = 1764
                // bytes for 16-bit stereo.
                if (silent > static_cast<uint64_t>(channels) * format_.sampleRate * w / 100) {
                    length -= silent;
                    endReached_.store(true);
                }
            }
        }
    }
    block->bufferLength = length;
    const int bits = w * 8;
    if (channels == 2) {
        chorus_.Process(bits, data, length);
        surround_.Process(bits, data, length);
    }
    bassBoost_.Process(bits, data, length);
    delay1_.Process(bits, data, length);
    delay0_.Process(bits, data, length);
    PostLevel();
    output_.Write(block);
    samplesWritten_.fetch_add(length / frame);

    // Keeps Pause, called from another thread, from changing the status between the test and the
    // start of the output.
    CAutoLock pause(&pauseLock_);
    if (prebuffering_.load() && status_.load() == kPlayerPlaying) {
        // In samples: 44100 Hz, 2000 ms and 50 percent ask for 44100. A full queue also suffices,
        // as the blocks may hold less than that.
        const uint64_t enough =
            static_cast<uint64_t>(format_.sampleRate) * outputBufferMs_ / 1000 * prebufferPercent_ / 100;
        if (output_.GetRemaining() >= enough ||
            output_.GetQueuedCount() == static_cast<int32_t>(output_.GetBlockCount())) {
            output_.Pause(false);
            prebuffering_.store(false);
            if (playThread_)
                playThread_->SetPriority(playPriority_);
        }
    }
}

// Returns 1 when the play is over, or 0 when a seek interrupts the drain; the output then stays
// open and PlayFileLoop runs the source again. It takes no control lock, since Stop may be holding
// it while joining this thread.
int CAudioPlayer::EndPlay(bool drain, bool error)
{
    if (drain) {
        if (current_ != nullptr) {
            // The last block is usually part full: 8192 bytes with 2048 free leave 6144 to write.
            const uint32_t filled = blockSize_ - freeBytes_;
            if (filled > 0)
                WriteBlock(current_, filled);
            current_ = nullptr;
        }
        while (!output_.IsDrained()) {
            {
                CAutoLock pause(&pauseLock_);
                // A source shorter than the prebuffer would otherwise sit in a paused output and
                // not drain.
                if (prebuffering_.load() && status_.load() == kPlayerPlaying) {
                    output_.Pause(false);
                    prebuffering_.store(false);
                }
            }
            WaitMs(1);
            if (seekPending_.load())
                return 0;
            if (stopRequested_.load())
                break;
            PostLevel();
        }
    }
    output_.Stop();
    delay0_.Free();
    delay1_.Free();
    bassBoost_.Disable();
    chorus_.Free();
    codec_.Close();
    if (keepDeviceOpen_ == 0 || error)
        output_.Close();
    if (sourceKind_ == kSourceNetStream)
        netReader_.Disconnect();
    current_ = nullptr;
    freeBytes_ = 0;
    positionBase_.store(0);
    prebuffering_.store(false);
    stopRequested_.store(false);
    seekPending_.store(false);
    {
        // Seek uses the decoders from the caller's thread under this same lock. Rewinding leaves
        // the source open and ready for another Play.
        CAutoLock decode(&decodeLock_);
        switch (sourceKind_) {
        case kSourceMpegFile: RewindSource(); break;
        case kSourceOggFile: RewindOgg(); break;
        case kSourceWaveFile: RewindWav(); break;
        case kSourcePluginFile: ResetPlugin(); break;
        case kSourceNetStream: CloseNetDecoders(); break;
        default: break;
        }
    }
    output_.SetPlayStarting(false);
    // The last level message always goes: it tells the UI the meters are down.
    PostMessage(host::WM_PLAYER_LEVEL, 0, 0);
    // Announced after the rewind, because StartPlay accepts a new play once it reads Stopped.
    SetStatus(kPlayerStopped, error ? 1 : 0);
    playEnded_ = true;
    return 1;
}

// Drops the sound of the old position: effect tails, queued blocks and the part-filled block.
// seekPending_ is cleared last, as TakeFreeBlock answers 0 while it is set.
void CAudioPlayer::HandleSeek(bool resetChorus)
{
    {
        CAutoLock pause(&pauseLock_);
        // A paused player needs no mark here: Pause sets it on resuming if the queue is not full.
        if (status_.load() == kPlayerPlaying)
            prebuffering_.store(true);
    }
    delay0_.Clear();
    delay1_.Clear();
    bassBoost_.ResetState();
    if (resetChorus)
        chorus_.Reset();
    output_.Reset();
    current_ = nullptr;
    freeBytes_ = 0;
    seekPending_.store(false);
}

// Null when there is no memory for the object. The caller owns the player and releases it with
// AudioPlayerDestroy.
CAudioPlayer* AudioPlayerCreate()
{
    return new (std::nothrow) CAudioPlayer();
}

void AudioPlayerDestroy(CAudioPlayer* player)
{
    delete player;
}

// A null path is turned away before anything is closed, so the current source stays open.
int AudioPlayerOpen(CAudioPlayer* player, const char16_t* path)
{
    if (player == nullptr || path == nullptr)
        return 0;
    return player->OpenFile(path);
}

void AudioPlayerClose(CAudioPlayer* player)
{
    if (player != nullptr)
        player->Close();
}

int AudioPlayerPlay(CAudioPlayer* player)
{
    return player != nullptr ? player->Play() : 0;
}

void AudioPlayerStop(CAudioPlayer* player)
{
    if (player != nullptr)
        player->Stop();
}

void AudioPlayerPause(CAudioPlayer* player)
{
    if (player != nullptr)
        player->Pause();
}

void AudioPlayerSetNotifyWindow(CAudioPlayer* player, host::MessageQueue* window)
{
    if (player != nullptr)
        player->SetNotifyWindow(window);
}

// A null player reads as stopped.
int32_t AudioPlayerGetStatus(CAudioPlayer* player)
{
    return player != nullptr ? player->GetStatus() : kPlayerStopped;
}

int AudioPlayerOpenUrl(CAudioPlayer* player, const char16_t* url)
{
    if (player == nullptr || url == nullptr)
        return 0;
    return player->OpenUrl(url);
}

// Without a player even a device-wide volume is ignored.
void AudioPlayerSetVolume(CAudioPlayer* player, uint32_t volume, int deviceWide)
{
    if (player != nullptr)
        player->SetVolume(volume, deviceWide);
}
