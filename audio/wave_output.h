// The output device of one audio player: a ring of blocks that the play thread fills and the
// host's wave output plays, handing each block back when it has played.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/crit_sec.h"
#include "host/sync.h"
#include "host/wave_out.h"

class CWaveOutput;

// One block of the ring. The play thread fills data and sets bufferLength to the bytes filled
// before it hands the header to Write.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    CWaveOutput* user = nullptr;
    // The host's view of the block while it is queued, and the reset it was queued under.
    host::WaveBlock block;
    uint32_t generation = 0;
};

// The PCM format of an open output; all zero while closed.
struct PcmWaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

class CWaveOutput {
public:
    CWaveOutput();
    ~CWaveOutput();
    CWaveOutput(const CWaveOutput&) = delete;
    CWaveOutput& operator=(const CWaveOutput&) = delete;

    void GetSettings(uint32_t* bufferLengthMs, uint32_t* keepOpen, uint32_t* fadeIn) const;
    // False when there is no device, the format is refused (channels 1..2; 8, 16, 24 or 32 bits;
    // 1000..192000 Hz) or the device cannot be opened; the output is then closed.
    bool Open(int channels, int rate, int bits);
    void Close();
    void Stop();
    // Waits until a block is free and returns the next one; null when the output is closed
    // (a reset or close on another thread also ends the wait).
    WaveHeader* GetFreeBlock();
    void Write(WaveHeader* header);
    void Reset();
    void Pause(bool pause);
    uint32_t GetPosition();
    bool IsDrained();
    uint32_t GetRemaining();
    int32_t GetQueuedCount();
    uint32_t GetBlockCount();
    void SetVolume(uint32_t volume);
    void CancelFadeIn() {}
    uint32_t CountSilence(bool fromStart, const uint8_t* data, uint32_t bytes);
    void ScaleVolume(uint8_t* data, uint32_t bytes, int32_t volume);
    // The host's completion of one block.
    static void DirectCallback(void* context, host::WaveBlock* block);

    // The owning player says a play is starting (its thread runs, the output may not be open
    // yet): a volume set from then until the output opens is applied when it opens; one set
    // before the start is not. Cleared when the play ends.
    void SetPlayStarting(bool starting);

    uint32_t GetBlockSize() const { return blockSize_; }
    const PcmWaveFormat& GetFormat() const { return format_; }
    bool IsOpen();
    int32_t GetLeftLevel() const { return leftLevel_.load(std::memory_order_relaxed); }
    int32_t GetRightLevel() const { return rightLevel_.load(std::memory_order_relaxed); }
    // The volume word the open device plays with (tests).
    uint32_t GetDeviceVolume();

private:
    bool AllocateRing();
    void FreeRing();

    // Read by the play thread's level posts while the UI thread resets them.
    std::atomic<int32_t> leftLevel_{0};
    std::atomic<int32_t> rightLevel_{0};
    uint32_t bufferLength_ = 1000;
    std::shared_ptr<host::WaveDevice> device_;
    std::unique_ptr<host::WaveOut> out_;
    // Manual reset; set while at least one block is free. It lives as long as the output, so
    // a waiter on another thread never sees it go away.
    host::Event freeBlockEvent_{true, false};
    // The ring stays allocated after a close (a play thread may still hold a block it was
    // given); ringOpen_ says whether blocks are handed out.
    std::vector<WaveHeader> headers_;
    std::vector<uint8_t> blockData_;
    bool ringOpen_ = false;
    uint32_t blockCount_ = 8;
    int32_t queued_ = 0;
    uint32_t nextBlock_ = 0;
    uint32_t blockSize_ = 16384;
    uint32_t samplesWritten_ = 0;
    uint32_t generation_ = 0;
    CCritSec queueLock_;
    CCritSec deviceLock_;
    PcmWaveFormat format_;
    uint32_t keepOpen_ = 0;
    uint32_t fadeIn_ = 0;
    // Both under the device lock. The volume word set while this play was starting and the
    // device was closed, -1 none: a word set while open goes to the device at once.
    bool playStarting_ = false;
    int64_t volume_ = -1;
};

bool EventSet(host::Event* event);
bool EventReset(host::Event* event);
int16_t ClampToInt16(int32_t value);
uint8_t ClampToByte(int32_t value);
