/*
 * Plays PCM blocks queued on several voices by resampling each to the device rate and summing them
 * into 16-bit stereo. Open hands the new voice to the returned output, while the mixer keeps a
 * bare pointer that the output's destructor removes, so the mixer must outlive its outputs. One
 * mutex guards the queues and read positions and is held through a whole Mix call. Done callbacks
 * run under it too, so one that calls Write or Reset on an output would deadlock.
 */
#include "host/audio_mixer.h"

#include <algorithm>
#include <cstring>

namespace host {

// Takes no lock itself: callers hold the mixer's mutex. Output is interpolated between prev and
// cur, with frac as the 16.16 distance from prev.
struct MixVoice {
    WaveFormat format;
    uint32_t frameBytes = 0;
    WaveDoneCallback done = nullptr;
    void* context = nullptr;
    // A fixed ring, so the mix never allocates.
    WaveBlock* ring[AudioMixer::kQueueCapacity] = {};
    int head = 0;
    int count = 0;
    uint32_t offset = 0;  // bytes of the head block already read
    uint32_t step = 0;    // 16.16
    uint32_t frac = 0;
    int32_t prev[2] = {0, 0};
    int32_t cur[2] = {0, 0};
    bool haveCur = false;
    bool primed = false;
    bool paused = false;
    uint64_t played = 0;
    uint32_t volume = kFullVolume;

    // The slot is freed before done runs and the block is not touched afterwards, so the callback
    // may reuse it.
    void CompleteHead()
    {
        WaveBlock* block = ring[head];
        ring[head] = nullptr;
        head = (head + 1) % AudioMixer::kQueueCapacity;
        --count;
        offset = 0;
        done(context, block);
    }

    // Makes cur the frame at the read position; false when no data is queued.
    bool LoadFrame()
    {
        // A tail shorter than one frame is dropped: 10 bytes of 4-byte frames give two frames, and
        // the last 2 bytes go unheard. Empty blocks complete the same way.
        while (count > 0 && ring[head]->length < offset + frameBytes)
            CompleteHead();
        if (count == 0)
            return false;
        AudioMixer::ReadFrame(ring[head]->data + offset, format, cur);
        // The first frame after a reset has no predecessor, so it stands in for its own and the
        // sound does not ramp up from zero.
        if (!primed) {
            prev[0] = cur[0];
            prev[1] = cur[1];
            primed = true;
        }
        haveCur = true;
        return true;
    }

    // Needs a queued head block, which haveCur implies.
    void Advance()
    {
        offset += frameBytes;
        ++played;
        if (ring[head]->length < offset + frameBytes)
            CompleteHead();
    }

    // Hands back every queued block, oldest first. Volume and the paused state are kept.
    void Reset()
    {
        while (count > 0)
            CompleteHead();
        frac = 0;
        haveCur = false;
        primed = false;
        played = 0;
        prev[0] = prev[1] = cur[0] = cur[1] = 0;
    }
};

class MixOut final : public WaveOut {
public:
    MixOut(AudioMixer& mixer, std::unique_ptr<MixVoice> voice) : mixer_(mixer), voice_(std::move(voice)) {}
    ~MixOut() override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        // Blocks still queued go back to their owner before the voice disappears.
        voice_->Reset();
        auto& voices = mixer_.voices_;
        voices.erase(std::remove(voices.begin(), voices.end(), voice_.get()), voices.end());
    }

    const WaveFormat& Format() const override { return voice_->format; }
    bool Write(WaveBlock* block) override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        MixVoice& v = *voice_;
        // A full ring refuses the block without calling done, so it stays with the caller.
        if (v.count >= AudioMixer::kQueueCapacity)
            return false;
        // The tail wraps: head 250 with 10 queued gives slot 260 % 256 = 4.
        v.ring[(v.head + v.count) % AudioMixer::kQueueCapacity] = block;
        ++v.count;
        return true;
    }
    void Pause() override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        voice_->paused = true;
    }
    void Restart() override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        voice_->paused = false;
    }
    void Reset() override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        voice_->Reset();
    }
    uint64_t Position() override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        // Counts source frames consumed since the last reset, not device frames.
        return voice_->played;
    }
    void SetVolume(uint32_t word) override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        voice_->volume = word;
    }
    uint32_t Volume() const override
    {
        std::lock_guard<std::mutex> lock(mixer_.mutex_);
        return voice_->volume;
    }

private:
    AudioMixer& mixer_;
    std::unique_ptr<MixVoice> voice_;
};

AudioMixer::AudioMixer(int deviceRate) : deviceRate_(deviceRate), acc_(static_cast<size_t>(kMaxFrames) * 2) {}

AudioMixer::~AudioMixer() = default;

std::unique_ptr<WaveOut> AudioMixer::Open(const WaveFormat& format, WaveDoneCallback done, void* context,
                                          WaveResult& result)
{
    // CompleteHead calls done unchecked, so a null callback is refused here.
    if (!IsPlayableFormat(format) || done == nullptr) {
        result = WaveResult::BadFormat;
        return nullptr;
    }
    auto voice = std::make_unique<MixVoice>();
    voice->format = format;
    voice->frameBytes = static_cast<uint32_t>(format.channels * format.bits / 8);
    voice->done = done;
    voice->context = context;
    // A 22050 Hz source on a 44100 Hz device gives 32768, half a source frame per output frame.
    voice->step = static_cast<uint32_t>((static_cast<uint64_t>(format.rate) << 16) / static_cast<uint64_t>(deviceRate_));
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.push_back(voice.get());
    result = WaveResult::Ok;
    return std::make_unique<MixOut>(*this, std::move(voice));
}

void AudioMixer::HoldMixing(bool hold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = hold;
}

void AudioMixer::ReadFrame(const uint8_t* p, const WaveFormat& format, int32_t out[2])
{
    const int bytes = format.bits / 8;
    for (int c = 0; c < format.channels; ++c) {
        const uint8_t* s = p + c * bytes;
        int32_t v = 0;
        switch (format.bits) {
        case 8:
            // Unsigned 8-bit samples centre on 128: 0 becomes -32768 and 255 becomes 32512.
            v = (static_cast<int32_t>(s[0]) - 128) * 256;
            break;
        case 16:
            v = static_cast<int16_t>(static_cast<uint16_t>(s[0] | s[1] << 8));
            break;
        case 24:
            // Wider samples keep just their top 16 bits.
            v = static_cast<int16_t>(static_cast<uint16_t>(s[1] | s[2] << 8));
            break;
        default:
            v = static_cast<int16_t>(static_cast<uint16_t>(s[2] | s[3] << 8));
            break;
        }
        out[c] = v;
    }
    if (format.channels == 1)
        out[1] = out[0];
}

void AudioMixer::MixVoiceInto(MixVoice& v, int32_t* acc, int frames, uint32_t deviceVolume)
{
    // The low volume word drives the left side, the high word the right. Two halves of 0x8000 give
    // 32768 * 32768 >> 16 = 16384, a quarter of full level.
    const int64_t gain[2] = {
        static_cast<int64_t>(Gain(v.volume & 0xFFFFu)) * Gain(deviceVolume & 0xFFFFu) >> 16,
        static_cast<int64_t>(Gain(v.volume >> 16)) * Gain(deviceVolume >> 16) >> 16,
    };
    for (int i = 0; i < frames; ++i) {
        if (!v.haveCur && !v.LoadFrame())
            return;
        for (int c = 0; c < 2; ++c) {
            // With prev 100, cur 300 and frac 0x8000 this gives 200.
            const int64_t s = v.prev[c] + ((static_cast<int64_t>(v.cur[c] - v.prev[c]) * v.frac) >> 16);
            acc[2 * i + c] += static_cast<int32_t>((s * gain[c]) >> 16);
        }
        v.frac += v.step;
        // A step above 1.0 can pass several source frames; taking them singly keeps prev and cur
        // neighbours and counts each in played.
        while (v.frac >= 0x10000u) {
            v.frac -= 0x10000u;
            v.prev[0] = v.cur[0];
            v.prev[1] = v.cur[1];
            v.Advance();
            if (!v.LoadFrame()) {
                // Starved: the voice waits for more blocks and starts them afresh.
                v.haveCur = false;
                v.frac = 0;
                break;
            }
        }
    }
}

void AudioMixer::Mix(int16_t* out, int frames)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t deviceVolume = volume_.load();
    while (frames > 0) {
        // The accumulator holds kMaxFrames stereo frames, so 10000 frames are mixed as 4096, 4096
        // and 1808.
        const int n = std::min(frames, kMaxFrames);
        if (held_) {
            std::memset(out, 0, static_cast<size_t>(n) * 2 * sizeof(int16_t));
        } else {
            int32_t* acc = acc_.data();
            std::fill_n(acc, static_cast<size_t>(n) * 2, 0);
            for (MixVoice* v : voices_) {
                // A skipped voice keeps its queue and fraction, and resumes exactly where it
                // stopped.
                if (!v->paused)
                    MixVoiceInto(*v, acc, n, deviceVolume);
            }
            // Clamping waits until all voices are summed, so loud voices of opposite sign can
            // still cancel.
            for (int i = 0; i < 2 * n; ++i)
                out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
        }
        out += 2 * n;
        frames -= n;
    }
}

}  // namespace host
