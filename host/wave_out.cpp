#include "host/wave_out.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/out_of_memory.h"

namespace host {

bool IsPlayableFormat(const WaveFormat& format)
{
    return format.channels >= 1 && format.channels <= 2 && format.rate >= 1000 && format.rate <= 192000 &&
           (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
}

namespace {

std::mutex deviceMutex;
std::shared_ptr<WaveDevice> currentDevice;

void PutLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A RIFF WAVE file whose sizes are filled in when it closes.
class WavCapture {
public:
    WavCapture(const std::string& path, const WaveFormat& format) : path_(path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            failure_ = std::strerror(errno);
            return;
        }
        const uint32_t align = static_cast<uint32_t>(format.channels * format.bits / 8);
        uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        PutLe(header + 16, 16, 4);
        PutLe(header + 20, 1, 2);
        PutLe(header + 22, static_cast<uint32_t>(format.channels), 2);
        PutLe(header + 24, static_cast<uint32_t>(format.rate), 4);
        PutLe(header + 28, static_cast<uint32_t>(format.rate) * align, 4);
        PutLe(header + 32, align, 2);
        PutLe(header + 34, static_cast<uint32_t>(format.bits), 2);
        std::copy_n("data", 4, header + 36);
        Check(std::fwrite(header, 1, sizeof header, file_) == sizeof header);
    }
    ~WavCapture() { Close(); }
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    // Fills in the sizes and closes the file; afterwards Failure tells whether it was written.
    void Close()
    {
        if (!file_)
            return;
        uint8_t size[4];
        const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(bytes_, 0xFFFFFFFFu - 36));
        PutLe(size, data + 36, 4);
        Check(std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4);
        PutLe(size, data, 4);
        Check(std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4);
        Check(std::fclose(file_) == 0);
        file_ = nullptr;
    }

    void Append(const uint8_t* data, uint32_t length)
    {
        if (file_ && length > 0) {
            const size_t written = std::fwrite(data, 1, length, file_);
            bytes_ += written;
            Check(written == length);
        }
    }

    // Empty while every write has gone through; else "cannot write PATH: reason".
    std::string Failure() const
    {
        return failure_.empty() ? failure_ : "cannot write the capture " + path_ + ": " + failure_;
    }

private:
    void Check(bool ok)
    {
        if (!ok && failure_.empty())
            failure_ = errno != 0 ? std::strerror(errno) : "write failed";
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t bytes_ = 0;
    std::string failure_;
};

struct HeadlessVoice {
    WaveFormat format;
    WaveDoneCallback done = nullptr;
    void* context = nullptr;
    std::deque<WaveBlock*> queue;
    bool paused = false;
    // Clock pace: when the head block began, and how far it had played when paused.
    bool headStarted = false;
    uint32_t headStart = 0;
    uint32_t pausedElapsed = 0;
    uint64_t played = 0;
    // Virtual clock: bytes of the head block already played, and the part of a sample frame
    // that the steps so far came to (in thousandths), so that any split of the same time plays
    // the same frames.
    uint32_t headOffset = 0;
    uint64_t frameRemainder = 0;
    uint32_t volume = kFullVolume;
    std::unique_ptr<WavCapture> capture;

    uint32_t FrameBytes() const { return static_cast<uint32_t>(format.channels * format.bits / 8); }
    uint32_t BlockMs(const WaveBlock* block) const
    {
        const uint64_t frames = block->length / FrameBytes();
        return static_cast<uint32_t>((frames * 1000 + static_cast<uint64_t>(format.rate) - 1) / format.rate);
    }
};

// What the device and its outputs share; the worker thread holds it too.
struct HeadlessCore final : VirtualTimeConsumer {
    HeadlessAudioOptions options;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<HeadlessVoice*> voices;
    bool stopping = false;
    int opens = 0;
    // The captures of closed outputs that could not be written.
    std::vector<std::string> captureFailures;

    // Plays the rest of the head block of a voice; the lock is held.
    static void PlayHead(HeadlessVoice& v)
    {
        WaveBlock* block = v.queue.front();
        v.queue.pop_front();
        const uint32_t offset = std::min(v.headOffset, block->length);
        if (v.capture)
            v.capture->Append(block->data + offset, block->length - offset);
        v.played += (block->length - offset) / v.FrameBytes();
        v.headOffset = 0;
        v.headStarted = false;
        v.done(v.context, block);
    }

    // Virtual clock: every voice that is not paused plays exactly ms of its queue, to the sample
    // frame (after t ms of play in all, floor(t x rate / 1000) frames), and its capture grows
    // with it: a play started in frame f is captured from the sleep that ends frame f on, and a
    // run that ends mid-sound leaves the capture of what had played. A queue that runs dry loses
    // the rest of the time, as a device would.
    void AdvanceVirtualTime(uint32_t ms) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (options.pace != HeadlessPace::Clock)
            return;
        for (HeadlessVoice* v : voices) {
            if (v->paused)
                continue;
            v->frameRemainder += static_cast<uint64_t>(ms) * static_cast<uint64_t>(v->format.rate);
            uint64_t frames = v->frameRemainder / 1000;
            v->frameRemainder %= 1000;
            const uint32_t frameBytes = v->FrameBytes();
            while (frames > 0 && !v->queue.empty()) {
                WaveBlock* block = v->queue.front();
                const uint64_t left = (block->length - std::min(v->headOffset, block->length)) / frameBytes;
                if (left > frames) {
                    const uint32_t bytes = static_cast<uint32_t>(frames) * frameBytes;
                    if (v->capture)
                        v->capture->Append(block->data + v->headOffset, bytes);
                    v->headOffset += bytes;
                    v->played += frames;
                    break;
                }
                frames -= left;
                PlayHead(*v);
            }
        }
    }

    // One pass over the voices at clock pace; answers the real-time wait until the next block is due.
    uint32_t Pass()
    {
        uint32_t wait = 10;
        // The virtual clock's steps play the voices then.
        if (IsVirtualClock())
            return wait;
        for (HeadlessVoice* v : voices) {
            while (!v->paused && !v->queue.empty()) {
                const uint32_t now = TickCount();
                if (!v->headStarted) {
                    v->headStarted = true;
                    v->headStart = now;
                }
                const uint32_t need = v->BlockMs(v->queue.front());
                const uint32_t elapsed = now - v->headStart;
                if (elapsed < need) {
                    wait = std::min(wait, std::max<uint32_t>(1, need - elapsed));
                    break;
                }
                PlayHead(*v);
                // The next block starts where this one ended, not when the pass noticed.
                v->headStarted = !v->queue.empty();
                v->headStart = now - (elapsed - need);
            }
        }
        return wait;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const uint32_t wait = Pass();
            wake.wait_for(lock, std::chrono::milliseconds(wait));
        }
    }
};

class HeadlessOut final : public WaveOut {
public:
    HeadlessOut(std::shared_ptr<HeadlessCore> core, std::unique_ptr<HeadlessVoice> voice)
        : core_(std::move(core)), voice_(std::move(voice))
    {
    }
    ~HeadlessOut() override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        ResetLocked();
        auto& voices = core_->voices;
        voices.erase(std::remove(voices.begin(), voices.end(), voice_.get()), voices.end());
        if (voice_->capture) {
            voice_->capture->Close();
            if (std::string failure = voice_->capture->Failure(); !failure.empty())
                core_->captureFailures.push_back(std::move(failure));
            voice_->capture.reset();
        }
    }

    const WaveFormat& Format() const override { return voice_->format; }

    bool Write(WaveBlock* block) override
    {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            voice_->queue.push_back(block);
            // At once means here: a hop to the worker would cost a thread wake-up a block.
            if (core_->options.pace == HeadlessPace::Immediate) {
                PlayQueuedLocked();
                return true;
            }
        }
        core_->wake.notify_all();
        return true;
    }

    void Pause() override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        HeadlessVoice& v = *voice_;
        if (v.paused)
            return;
        v.paused = true;
        v.pausedElapsed = v.headStarted ? TickCount() - v.headStart : 0;
    }

    void Restart() override
    {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            HeadlessVoice& v = *voice_;
            if (!v.paused)
                return;
            v.paused = false;
            if (v.headStarted)
                v.headStart = TickCount() - v.pausedElapsed;
            if (core_->options.pace == HeadlessPace::Immediate) {
                PlayQueuedLocked();
                return;
            }
        }
        core_->wake.notify_all();
    }

    void Reset() override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        ResetLocked();
    }

    uint64_t Position() override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        const HeadlessVoice& v = *voice_;
        uint64_t position = v.played;
        if (v.headStarted && !v.queue.empty() && !IsVirtualClock()) {
            // Part of the block in play, never all of it (that is counted when it completes).
            const uint32_t elapsed = v.paused ? v.pausedElapsed : TickCount() - v.headStart;
            const uint64_t frames = v.queue.front()->length / v.FrameBytes();
            const uint64_t partial = static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(v.format.rate) / 1000;
            position += std::min<uint64_t>(partial, frames > 0 ? frames - 1 : 0);
        }
        return position;
    }

    void SetVolume(uint32_t word) override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        voice_->volume = word;
    }
    uint32_t Volume() const override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return voice_->volume;
    }

private:
    void PlayQueuedLocked()
    {
        while (!voice_->paused && !voice_->queue.empty())
            HeadlessCore::PlayHead(*voice_);
    }

    void ResetLocked()
    {
        HeadlessVoice& v = *voice_;
        while (!v.queue.empty()) {
            WaveBlock* block = v.queue.front();
            v.queue.pop_front();
            v.done(v.context, block);
        }
        v.headStarted = false;
        v.pausedElapsed = 0;
        v.played = 0;
        v.headOffset = 0;
        v.frameRemainder = 0;
    }

    std::shared_ptr<HeadlessCore> core_;
    std::unique_ptr<HeadlessVoice> voice_;
};

class HeadlessDevice final : public HeadlessAudio {
public:
    explicit HeadlessDevice(const HeadlessAudioOptions& options) : core_(std::make_shared<HeadlessCore>())
    {
        core_->options = options;
        // Immediate outputs play their blocks in Write and Restart; only the clock needs a worker,
        // and the virtual clock's steps.
        if (options.pace == HeadlessPace::Clock) {
            // Listed first: a constructor that throws once the worker runs would end the program
            // with the worker's thread joinable.
            AddVirtualTimeConsumer(core_.get());
            try {
                worker_ = std::thread(
                    [core = core_] { RunNotingOutOfMemory("in the audio device", [&core] { core->Run(); }); });
            } catch (...) {
                RemoveVirtualTimeConsumer(core_.get());
                throw;
            }
        }
    }
    ~HeadlessDevice() override
    {
        RemoveVirtualTimeConsumer(core_.get());
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->stopping = true;
        }
        core_->wake.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    int DeviceCount() override { return 1; }

    std::unique_ptr<WaveOut> Open(const WaveFormat& format, WaveDoneCallback done, void* context,
                                  WaveResult& result) override
    {
        if (!IsPlayableFormat(format) || done == nullptr) {
            result = WaveResult::BadFormat;
            return nullptr;
        }
        auto voice = std::make_unique<HeadlessVoice>();
        voice->format = format;
        voice->done = done;
        voice->context = context;
        std::lock_guard<std::mutex> lock(core_->mutex);
        const int n = ++core_->opens;
        if (!core_->options.captureDir.empty())
            voice->capture = std::make_unique<WavCapture>(PathOf(n), format);
        // The voice is listed only once its output holds it (an allocation may fail on the way),
        // and the listing cannot fail then: the output's destructor takes the lock held here.
        core_->voices.reserve(core_->voices.size() + 1);
        HeadlessVoice* listed = voice.get();
        auto out = std::make_unique<HeadlessOut>(core_, std::move(voice));
        core_->voices.push_back(listed);
        result = WaveResult::Ok;
        return out;
    }

    void SetVolume(uint32_t word) override { volume_.store(word); }
    uint32_t Volume() const override { return volume_.load(); }

    int PlayBlocks(int count) override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        int played = 0;
        while (played < count) {
            // The oldest block of all: voices take turns in the order they opened.
            bool any = false;
            for (HeadlessVoice* v : core_->voices) {
                if (played >= count)
                    break;
                if (v->paused || v->queue.empty())
                    continue;
                HeadlessCore::PlayHead(*v);
                ++played;
                any = true;
            }
            if (!any)
                break;
        }
        return played;
    }

    std::string CapturePath(int n) const override { return PathOf(n); }

    int OpenCount() const override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return core_->opens;
    }

    std::vector<std::string> CapturesNotMade() const override
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        std::vector<std::string> failures = core_->captureFailures;
        for (const HeadlessVoice* v : core_->voices) {
            if (v->capture && !v->capture->Failure().empty())
                failures.push_back(v->capture->Failure());
        }
        return failures;
    }

private:
    std::string PathOf(int n) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "output-%03d.wav", n);
        return core_->options.captureDir + "/" + name;
    }

    std::shared_ptr<HeadlessCore> core_;
    std::thread worker_;
    std::atomic<uint32_t> volume_{kFullVolume};
};

}  // namespace

std::shared_ptr<HeadlessAudio> CreateHeadlessAudio(const HeadlessAudioOptions& options)
{
    return std::make_shared<HeadlessDevice>(options);
}

std::shared_ptr<HeadlessAudio> CreateHeadlessAudio(const HeadlessAudioOptions& options, std::string& why)
{
    try {
        return std::make_shared<HeadlessDevice>(options);
    } catch (const std::system_error& e) {
        why = "the sound's thread cannot be made: " + e.code().message();
        return nullptr;
    }
}

std::shared_ptr<WaveDevice> AudioDevice()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (!currentDevice)
        currentDevice = CreateHeadlessAudio();
    return currentDevice;
}

void SetAudioDevice(std::shared_ptr<WaveDevice> device)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    currentDevice = std::move(device);
}

}  // namespace host
