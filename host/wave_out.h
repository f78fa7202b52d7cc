// The wave-output device: PCM outputs that play queued blocks and hand each block back, in the
// order it was queued, through a completion callback. Two back-ends: SDL2 (one device, each open
// output a voice of its mix) and headless (consumes blocks paced by the tick counter, at once, or
// when a test says so, and can capture each output to a WAV file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct WaveFormat {
    int channels = 0;  // 1..2
    int rate = 0;      // Hz, 1000..192000
    int bits = 0;      // 8 (unsigned), 16, 24 or 32 (signed), little-endian
};

// One block the caller owns while it is queued: the device reads length bytes of data in place.
struct WaveBlock {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    void* user = nullptr;
};

// Called once for every queued block when it has played or a reset gave it back, in the order
// the blocks were queued, on the device's thread or inside Reset (a headless device at Immediate
// pace plays inside the Write or Restart that lets a block play). It must be short: the device
// holds its lock while it runs.
using WaveDoneCallback = void (*)(void* context, WaveBlock* block);

enum class WaveResult {
    Ok,
    NoDevice,
    Allocated,  // the device is busy; a later try may succeed
    BadFormat,
    Error,
};

// Volume words: left level in the low 16 bits, right in the high 16 bits; 0xFFFF is full.
constexpr uint32_t kFullVolume = 0xFFFFFFFFu;

// Whether a format is one that every back-end plays.
bool IsPlayableFormat(const WaveFormat& format);

// One open output. Destroying it gives back every queued block (as Reset does) and returns only
// once the device's thread has left the output, so no callback runs afterwards.
class WaveOut {
public:
    virtual ~WaveOut() = default;
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    virtual const WaveFormat& Format() const = 0;
    // Queues the block; false when it cannot be queued (the block stays the caller's).
    virtual bool Write(WaveBlock* block) = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // Gives back every queued block through the callback before it returns and sets the
    // position to 0. The pause state stays as it was.
    virtual void Reset() = 0;
    // Sample frames played since the open or the last reset.
    virtual uint64_t Position() = 0;
    virtual void SetVolume(uint32_t word) = 0;
    virtual uint32_t Volume() const = 0;

protected:
    WaveOut() = default;
};

class WaveDevice {
public:
    virtual ~WaveDevice() = default;
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    virtual int DeviceCount() = 0;
    // A new output, or null with the reason in result.
    virtual std::unique_ptr<WaveOut> Open(const WaveFormat& format, WaveDoneCallback done, void* context,
                                          WaveResult& result) = 0;
    // The device-wide volume word, applied on top of each output's own.
    virtual void SetVolume(uint32_t word) = 0;
    virtual uint32_t Volume() const = 0;

protected:
    WaveDevice() = default;
};

// The device the engine's outputs open. Until one is set, a headless paced device without
// capture.
std::shared_ptr<WaveDevice> AudioDevice();
void SetAudioDevice(std::shared_ptr<WaveDevice> device);

enum class HeadlessPace {
    Clock,      // a block plays for its duration on the tick counter
    Immediate,  // a block plays as soon as it is queued (tests, benchmarks)
    Manual,     // a block plays when the test calls PlayBlocks
};

struct HeadlessAudioOptions {
    HeadlessPace pace = HeadlessPace::Clock;
    // When not empty, each opened output is written to "output-NNN.wav" there (NNN counts the
    // opens from 1), in the output's own format, with the bytes as they were played.
    std::string captureDir;
};

class HeadlessAudio : public WaveDevice {
public:
    // Manual pace: plays up to count blocks, oldest first, of the outputs that are not paused;
    // answers how many played.
    virtual int PlayBlocks(int count) = 0;
    // The capture file of the n-th open (from 1), whether or not it was written.
    virtual std::string CapturePath(int n) const = 0;
    // Outputs opened since the device was made.
    virtual int OpenCount() const = 0;
    // The capture files that could not be written (opened, filled or closed), one line each.
    virtual std::vector<std::string> CapturesNotMade() const = 0;
};

std::shared_ptr<HeadlessAudio> CreateHeadlessAudio(const HeadlessAudioOptions& options = {});
// The same, or null with why when the device's thread cannot be made.
std::shared_ptr<HeadlessAudio> CreateHeadlessAudio(const HeadlessAudioOptions& options, std::string& why);

}  // namespace host
