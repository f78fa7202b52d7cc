// The mix of the SDL2 audio device, apart from SDL so that tests and benchmarks can run it: each
// open output is a voice whose queued blocks are read in place through a fixed-point linear
// resampler (16.16 step = source rate / device rate; each output frame interpolates between the
// previous source frame and the current one), scaled by voice volume x device volume and summed
// with saturation into 16-bit stereo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/wave_out.h"

namespace host {

struct MixVoice;

class AudioMixer : public WaveDevice {
public:
    static constexpr int kMaxFrames = 4096;      // frames one Mix call works on at a time
    static constexpr int kQueueCapacity = 256;   // blocks a voice can hold queued

    explicit AudioMixer(int deviceRate = 44100);
    ~AudioMixer() override;

    int DeviceCount() override { return 1; }
    std::unique_ptr<WaveOut> Open(const WaveFormat& format, WaveDoneCallback done, void* context,
                                  WaveResult& result) override;
    void SetVolume(uint32_t word) override { volume_.store(word); }
    uint32_t Volume() const override { return volume_.load(); }

    // Fills frames stereo frames (interleaved left, right). Allocates nothing; completes the
    // blocks that finish, under the mix lock.
    void Mix(int16_t* out, int frames);
    // While held, Mix gives silence and no voice moves (tests start voices together).
    void HoldMixing(bool hold);

    // One source frame as the mixer reads it: 16-bit range, mono doubled to both sides.
    static void ReadFrame(const uint8_t* p, const WaveFormat& format, int32_t out[2]);
    // 0xFFFF is unity (65536).
    static int32_t Gain(uint32_t half) { return half >= 0xFFFFu ? 65536 : static_cast<int32_t>(half); }

private:
    friend class MixOut;
    void MixVoiceInto(MixVoice& v, int32_t* acc, int frames, uint32_t deviceVolume);

    const int deviceRate_;
    std::mutex mutex_;
    std::vector<MixVoice*> voices_;
    std::vector<int32_t> acc_;
    std::atomic<uint32_t> volume_{kFullVolume};
    bool held_ = false;
};

// The SDL2 device (host/sdl_audio.cpp): 44100 Hz stereo 16-bit, 1024-frame buffers, mixed by an
// AudioMixer in SDL's callback. Null with the reason when SDL cannot open an audio device.
std::shared_ptr<AudioMixer> CreateSdlAudio(std::string& error);

}  // namespace host
