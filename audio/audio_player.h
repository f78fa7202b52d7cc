// One audio player: a local MPEG audio or RIFF WAVE file, or an "http://" stream, played on a
// thread of its own through the effect stages into a wave output of its own. The program drives
// players through the AudioPlayer* facade; a player reports its status, levels and stream title
// as messages to its notify window (a message queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoder_plugin.h"
#include "audio/effects.h"
#include "audio/mp3_decoder.h"
#include "audio/mpeg_header.h"
#include "audio/net_stream_reader.h"
#include "audio/ogg_decoder.h"
#include "audio/ptr_array.h"
#include "audio/reader.h"
#include "audio/wave_converter.h"
#include "audio/wave_output.h"
#include "core/crit_sec.h"
#include "host/sync.h"

namespace host {
class MessageQueue;
}  // namespace host

// Player status.
constexpr int32_t kPlayerStopped = 0;
constexpr int32_t kPlayerPlaying = 1;
constexpr int32_t kPlayerPaused = 2;
constexpr int32_t kPlayerOpening = 3;

// Source kinds.
constexpr int32_t kSourceNone = 0;
constexpr int32_t kSourceMpegFile = 1;
constexpr int32_t kSourceOggFile = 2;
constexpr int32_t kSourceWaveFile = 3;
constexpr int32_t kSourcePluginFile = 4;
constexpr int32_t kSourceNetStream = 5;

// What a play loop answers.
constexpr int kLoopEnd = 0;
constexpr int kLoopStopped = 1;
constexpr int kLoopError = 2;

class CAudioPlayer {
public:
    CAudioPlayer();
    ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    int OpenFile(const std::u16string& path);
    // The same for a byte source already made (a file in memory: tests, fuzzing).
    int OpenSource(std::unique_ptr<CReader> reader, const std::u16string& path);
    int OpenUrl(const std::u16string& url);
    void Close();
    int Play();
    // Toggles between playing and paused (files only).
    void Pause();
    void Stop();
    int Seek(int32_t ms);
    void SetNotifyWindow(host::MessageQueue* window);
    int32_t GetStatus() const { return status_.load(); }
    // Left level in the low 16 bits, right in the high 16 bits. deviceWide: every output.
    void SetVolume(uint32_t volume, int deviceWide);

    // Options no facade function sets.
    void SetExactScan(bool on) { exactScan_ = on; }
    void SetSilenceTrim(bool on) { silenceTrim_ = on; }
    void SetSoftwareVolume(bool on, int32_t volume)
    {
        softwareVolumeOn_ = on;
        softwareVolume_ = volume;
    }

    int32_t GetSourceKind() const { return sourceKind_; }
    uint32_t GetLength() const { return length_; }
    const MpegFrameHeader& GetFormat() const { return format_; }
    const std::u16string& GetPath() const { return path_; }
    CNetStreamReader& GetNetReader() { return netReader_; }
    CWaveOutput& GetOutput() { return output_; }

    // MPEG audio file source.
    int OpenMpeg();
    int ScanMpegFile();
    int ScanMpeg();
    int ScanMpegFrames();
    int SeekMpeg(int32_t ms);
    int PlayMpegLoop();
    // Decodes from data into output blocks; used: the bytes consumed. 1: needs more data, 0:
    // stopped for a seek or a stop.
    int DecodeMpeg(const uint8_t* data, uint32_t length, uint32_t* used);
    void RewindSource();

    // RIFF WAVE file source.
    int OpenWav();
    int ParseWav();
    int PlayWavLoop();
    int SeekWav(int32_t ms);
    void RewindWav();
    void CloseWav();

    // Ogg Vorbis files, decoder plug-ins and network streams: the paths every kind has; the
    // network stream helper fills them.
    int PlayOggLoop();
    int SeekOgg(int32_t ms);
    void RewindOgg();
    void CloseOgg();
    void LoadDecoderPlugins();
    void UnloadDecoderPlugins();
    int PlayPluginLoop();
    int SeekPlugin(int32_t ms);
    void ResetPlugin();
    void ClosePlugin();
    // An Ogg Vorbis file: what OpenFile falls back to when the file is neither WAVE nor MPEG.
    int OpenOggFile(const std::u16string& path);

    // Network stream playback.
    void PlayNetLoop();
    void CloseNetDecoders();
    void ResetNetState();
    // 1 once the reader holds count filled blocks (0: its prebuffer count) or the stream has
    // ended; 0 on a stop or a connection lost before the end.
    int WaitPrebuffer(int32_t count);
    bool DetectMpegStream(const uint8_t* data, int32_t length);
    bool ProbeOggStream(const uint8_t* data, int32_t length);
    bool ProbePluginStream(const uint8_t* data, int32_t length);
    void FeedMpegStream(uint8_t* buffer, uint32_t length);
    void FeedOggStream(uint8_t* buffer, uint32_t length);
    void FeedPluginStream(uint8_t* buffer, uint32_t length);
    void ClosePluginStream();
    // 1 when the stream came back and holds its prebuffer; 0 after ending the play.
    int Reconnect();
    void ReadId3Title(const uint8_t* data, int32_t length);

    // The block pipeline every source feeds.
    void WriteBlock(WaveHeader* block, uint32_t length);
    void ApplySoftwareVolume(uint8_t* data, uint32_t bytes);
    // 1, or 0 when a seek arrived while draining.
    int EndPlay(bool drain, bool error);
    bool OpenOutput();
    void SetStatus(int32_t status, int32_t error);
    void PostLevel();
    bool StopRequested() const { return stopRequested_.load(); }
    bool SeekPending() const { return seekPending_.load(); }

private:
    int StartPlay();
    void PlayThreadProc();
    void PlayFileLoop();
    int RunSourceLoop();
    // The seek handling of the file loops: the pipeline and the decoder start afresh.
    void HandleSeek(bool resetChorus);
    // Takes the next free output block into current_: 1, 0 on a stop or a seek, -1 when the
    // output is closed.
    int TakeFreeBlock();
    int PlayWavPcm();
    int PlayWavConverted();
    void JoinPlayThread();
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam);
    int SampleWidthBytes() const;
    // The feed loops' wait while the reader runs low: 1 go on, 2 reconnected, 0 the play ended.
    int UnderrunWait();
    void PostTitle(const std::u16string& title);

    std::unique_ptr<CReader> source_;
    CNetStreamReader netReader_;
    CMp3Codec codec_;
    CDelayEffect delay0_{0};
    CDelayEffect delay1_{1};
    CSurroundEffect surround_;
    CBassBoostEffect bassBoost_;
    CChorusEffect chorus_;
    CWaveOutput output_;
    std::atomic<host::MessageQueue*> notify_{nullptr};
    std::u16string path_;
    std::unique_ptr<host::Thread> playThread_;
    uint32_t length_ = 0;
    std::atomic<uint32_t> positionBase_{0};
    std::atomic<uint32_t> samplesWritten_{0};
    std::atomic<bool> endReached_{false};
    MpegFrameHeader format_;
    std::atomic<int32_t> status_{kPlayerStopped};
    WaveHeader* current_ = nullptr;
    uint32_t blockSize_ = 0;
    uint32_t freeBytes_ = 0;
    bool softwareVolumeOn_ = false;
    int32_t softwareVolume_ = 256;
    std::atomic<bool> seekPending_{false};
    std::atomic<bool> prebuffering_{false};
    std::atomic<bool> atStart_{true};
    std::atomic<bool> stopRequested_{false};
    int32_t sourceKind_ = kSourceNone;
    int32_t playPriority_ = 3;
    uint32_t outputBufferMs_ = 1000;
    int32_t prebufferPercent_ = 50;
    bool exactScan_ = false;
    bool silenceTrim_ = false;
    uint32_t keepDeviceOpen_ = 0;
    CCritSec decodeLock_;
    CCritSec controlLock_;
    // Pairs the status and the output's pause between the UI's Pause and the play thread's
    // prebuffer release.
    CCritSec pauseLock_;
    // Set by Play once it let go of the control lock that a starting play thread waits for.
    host::Event controlReleased_{false, false};
    // Set when a loop already ended the play itself, so the thread does not end it twice.
    bool playEnded_ = false;

    // WAVE state: the layout found by the parser and the conversion stream.
    WaveSourceFormat waveFormat_;
    int64_t dataStart_ = 0;
    uint32_t dataSize_ = 0;
    uint32_t dataConsumed_ = 0;
    int32_t waveBits_ = 0;
    std::unique_ptr<CWaveConverter> converter_;

    int32_t streamFormat_ = 0;
    std::u16string title_;
    int32_t filePlugin_ = -1;
    int32_t streamPlugin_ = -1;
    int32_t pluginBitsPerSample_ = 0;
    CDecoderPlugins plugins_;
    COggStreamDecoder* oggStream_ = nullptr;
    COggFileDecoder* oggFile_ = nullptr;
    // Reconnects in a row that brought no audio.
    int reconnectsWithoutAudio_ = 0;
};

CAudioPlayer* AudioPlayerCreate();
void AudioPlayerDestroy(CAudioPlayer* player);
int AudioPlayerOpen(CAudioPlayer* player, const char16_t* path);
void AudioPlayerClose(CAudioPlayer* player);
int AudioPlayerPlay(CAudioPlayer* player);
void AudioPlayerStop(CAudioPlayer* player);
void AudioPlayerPause(CAudioPlayer* player);
void AudioPlayerSetNotifyWindow(CAudioPlayer* player, host::MessageQueue* window);
int32_t AudioPlayerGetStatus(CAudioPlayer* player);
int AudioPlayerOpenUrl(CAudioPlayer* player, const char16_t* url);
void AudioPlayerSetVolume(CAudioPlayer* player, uint32_t volume, int deviceWide);
