// A wave device for the player benchmarks: the immediate headless device, counting the bytes
// queued on its outputs, so that a row can tell that the whole play reached the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/wave_out.h"

namespace benchaudio {

class CountingAudio : public host::WaveDevice {
public:
    CountingAudio()
    {
        host::HeadlessAudioOptions options;
        options.pace = host::HeadlessPace::Immediate;
        device_ = host::CreateHeadlessAudio(options);
    }

    // The bytes queued on every output since the last call, which starts the count again.
    int64_t TakeQueued() { return queued_.exchange(0); }

    int DeviceCount() override { return device_->DeviceCount(); }
    std::unique_ptr<host::WaveOut> Open(const host::WaveFormat& format, host::WaveDoneCallback done, void* context,
                                        host::WaveResult& result) override
    {
        std::unique_ptr<host::WaveOut> out = device_->Open(format, done, context, result);
        return out ? std::make_unique<Counted>(std::move(out), queued_) : nullptr;
    }
    void SetVolume(uint32_t word) override { device_->SetVolume(word); }
    uint32_t Volume() const override { return device_->Volume(); }

private:
    class Counted : public host::WaveOut {
    public:
        Counted(std::unique_ptr<host::WaveOut> out, std::atomic<int64_t>& queued) : out_(std::move(out)), queued_(queued) {}
        const host::WaveFormat& Format() const override { return out_->Format(); }
        bool Write(host::WaveBlock* block) override
        {
            const uint32_t length = block->length;
            if (!out_->Write(block))
                return false;
            queued_ += length;
            return true;
        }
        void Pause() override { out_->Pause(); }
        void Restart() override { out_->Restart(); }
        void Reset() override { out_->Reset(); }
        uint64_t Position() override { return out_->Position(); }
        void SetVolume(uint32_t word) override { out_->SetVolume(word); }
        uint32_t Volume() const override { return out_->Volume(); }

    private:
        std::unique_ptr<host::WaveOut> out_;
        std::atomic<int64_t>& queued_;
    };

    std::shared_ptr<host::HeadlessAudio> device_;
    std::atomic<int64_t> queued_{0};
};

// Sets a counting device as the one the engine's outputs open, for as long as it lives.
class UseCountingAudio {
public:
    UseCountingAudio() : device_(std::make_shared<CountingAudio>()) { host::SetAudioDevice(device_); }
    ~UseCountingAudio() { host::SetAudioDevice(nullptr); }
    UseCountingAudio(const UseCountingAudio&) = delete;
    UseCountingAudio& operator=(const UseCountingAudio&) = delete;
    int64_t TakeQueued() { return device_->TakeQueued(); }

private:
    std::shared_ptr<CountingAudio> device_;
};

}  // namespace benchaudio
