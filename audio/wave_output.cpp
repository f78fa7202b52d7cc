/*
 * Plays PCM through a ring of equal blocks shared by a play thread and the host's callback. Open
 * picks the block size, opens the device and allocates the ring; the play thread then repeats
 * GetFreeBlock, fill and Write, and DirectCallback lowers the queued count as blocks finish.
 * deviceLock_ covers the device and queueLock_ the ring's counters; where both are held,
 * deviceLock_ is taken first. Methods call each other with deviceLock_ held, so it must allow the
 * same thread to enter again. A generation number, raised by a reset, tells the current queue's
 * blocks from those given back.
 */
#include "audio/wave_output.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kOpenTries = 10;
constexpr uint32_t kBusyRetryMs = 100;

int32_t Read16(const uint8_t* p)
{
    // The cast to int16_t brings the sign in: the bytes FF FF give -1, not 65535.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// A frame is silent when all its channels are: within 16 of zero at 16 bits, exactly the midpoint
// 0x80 at 8 bits. Wider samples never count as silent.
bool SilentFrame(const uint8_t* p, int channels, int bits)
{
    for (int c = 0; c < channels; ++c) {
        if (bits == 16) {
            const int32_t s = Read16(p + 2 * c);
            if (s < -16 || s > 16)
                return false;
        } else if (bits == 8) {
            if (p[c] != 0x80)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool EventSet(host::Event* event)
{
    if (!event)
        return false;
    event->Set();
    return true;
}

bool EventReset(host::Event* event)
{
    if (!event)
        return false;
    event->Reset();
    return true;
}

int16_t ClampToInt16(int32_t value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

uint8_t ClampToByte(int32_t value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

CWaveOutput::CWaveOutput() = default;

CWaveOutput::~CWaveOutput()
{
    Close();
}

void CWaveOutput::GetSettings(uint32_t* bufferLengthMs, uint32_t* keepOpen, uint32_t* fadeIn) const
{
    if (bufferLengthMs)
        *bufferLengthMs = bufferLength_;
    if (keepOpen)
        *keepOpen = keepOpen_;
    if (fadeIn)
        *fadeIn = fadeIn_;
}

bool CWaveOutput::Open(int channels, int rate, int bits)
{
    CAutoLock device(&deviceLock_);
    std::shared_ptr<host::WaveDevice> dev = host::AudioDevice();
    if (!dev || dev->DeviceCount() == 0)
        return false;
    // The same format again keeps the device, the queued blocks and the sample count as they are;
    // a different one goes through a full close.
    if (out_ && channels == format_.channels && rate == static_cast<int>(format_.samplesPerSec) &&
        bits == format_.bitsPerSample)
        return true;
    Close();

    const host::WaveFormat wanted{channels, rate, bits};
    if (!host::IsPlayableFormat(wanted))
        return false;
    blockSize_ = 1024;
    // Each condition that holds doubles the block: 44100 Hz, stereo, 16 bits meets all four and
    // gets 1024 * 16 = 16384 bytes, while 22050 Hz, mono, 8 bits gets 2048.
    for (bool more : {rate > 11025, rate > 22050, channels > 1, bits > 8}) {
        if (more)
            blockSize_ *= 2;
    }
    format_.formatTag = 1;
    format_.channels = static_cast<uint16_t>(channels);
    format_.samplesPerSec = static_cast<uint32_t>(rate);
    format_.avgBytesPerSec = static_cast<uint32_t>(static_cast<int64_t>(bits) * rate * channels / 8);
    format_.blockAlign = static_cast<uint16_t>(bits * channels / 8);
    format_.bitsPerSample = static_cast<uint16_t>(bits);

    std::unique_ptr<host::WaveOut> out;
    // Tries again just while the device is reported as taken; another failure ends the loop at
    // once. Nothing sets the event below, so a device that stays busy costs about 10 * 100 ms,
    // with the device lock held.
    for (int i = 0; i < kOpenTries && !out; ++i) {
        host::WaveResult result = host::WaveResult::Error;
        out = dev->Open(wanted, &CWaveOutput::DirectCallback, this, result);
        if (out || result != host::WaveResult::Allocated)
            break;
        // A real-time wait: under the virtual clock the engine's Sleep would move engine time.
        host::Event wait(false, false);
        wait.Wait(kBusyRetryMs);
    }
    if (!out) {
        Close();
        return false;
    }
    device_ = std::move(dev);
    out_ = std::move(out);
    samplesWritten_ = 0;
    // Both channels full, unless the owner set a volume while this play was starting: a word
    // set while the output was closed before that does not survive the open.
    out_->SetVolume(playStarting_ && volume_ >= 0 ? static_cast<uint32_t>(volume_) : host::kFullVolume);
    if (!AllocateRing()) {
        Close();
        return false;
    }
    leftLevel_ = 0;
    rightLevel_ = 0;
    return true;
}

bool CWaveOutput::AllocateRing()
{
    CAutoLock queue(&queueLock_);
    if (ringOpen_)
        return false;
    // This counts thousandths of a block: 1000 ms at 176400 bytes per second in 16384-byte blocks
    // gives 10766, so 10 + 1 = 11 blocks, enough to cover the buffer length. At least two are
    // made, so that one can be filled while the other plays.
    const uint64_t bytes = static_cast<uint64_t>(bufferLength_) * format_.avgBytesPerSec / blockSize_;
    blockCount_ = std::max<uint32_t>(2, static_cast<uint32_t>(bytes / 1000 + 1));
    try {
        headers_.assign(blockCount_, WaveHeader{});
        blockData_.assign(static_cast<size_t>(blockCount_) * blockSize_, 0);
    } catch (const std::bad_alloc&) {
        headers_.clear();
        blockData_.clear();
        return false;
    }
    for (uint32_t i = 0; i < blockCount_; ++i) {
        // The headers point into blockData_, and the host gets pointers to both while a block is
        // queued, so neither vector may be resized before the device is gone.
        headers_[i].data = blockData_.data() + static_cast<size_t>(i) * blockSize_;
        headers_[i].bufferLength = blockSize_;
        headers_[i].user = this;
    }
    nextBlock_ = 0;
    queued_ = 0;
    ringOpen_ = true;
    freeBlockEvent_.Set();
    return true;
}

void CWaveOutput::FreeRing()
{
    CAutoLock queue(&queueLock_);
    ringOpen_ = false;
    nextBlock_ = 0;
    queued_ = 0;
    // Releases a play thread that waits for a block: it finds the output closed.
    freeBlockEvent_.Set();
}

void CWaveOutput::Close()
{
    CAutoLock device(&deviceLock_);
    {
        // A play thread that the reset below wakes finds no block.
        CAutoLock queue(&queueLock_);
        ringOpen_ = false;
    }
    // queueLock_ is free again here on purpose: the callback takes it, and the calls below wait
    // for the host, so holding it could deadlock.
    if (out_) {
        Reset();
        // Returns only when the host's thread has left this output.
        out_.reset();
        device_.reset();
    }
    FreeRing();
    format_ = PcmWaveFormat{};
}

void CWaveOutput::Stop()
{
    CAutoLock device(&deviceLock_);
    Close();
}

WaveHeader* CWaveOutput::GetFreeBlock()
{
    // Waits without a lock, so the callback and Close can get on. The event stays set while blocks
    // are free, and nextBlock_ moves in Write: a second call without a Write between returns the
    // same block.
    freeBlockEvent_.Wait();
    CAutoLock queue(&queueLock_);
    if (!ringOpen_)
        return nullptr;
    return &headers_[nextBlock_];
}

void CWaveOutput::Write(WaveHeader* header)
{
    if (!header)
        return;
    // An empty block is not queued and nextBlock_ stays, so the next GetFreeBlock hands out the
    // same one.
    if (header->bufferLength == 0) {
        CAutoLock queue(&queueLock_);
        freeBlockEvent_.Set();
        return;
    }
    CAutoLock device(&deviceLock_);
    // A block handed out before a close ends here, uncounted.
    if (!out_ || !ringOpen_ || format_.blockAlign == 0 || header->user != this)
        return;
    const uint32_t length = std::min(header->bufferLength, blockSize_);
    {
        // Counted before the host gets the block, since its callback may come before Write
        // returns; the decrement would then find 0 and the count would stay one too high. Queuing
        // the last free block resets the event, which makes GetFreeBlock wait.
        CAutoLock queue(&queueLock_);
        header->block.data = header->data;
        header->block.length = length;
        header->block.user = header;
        header->generation = generation_;
        ++queued_;
        if (queued_ >= static_cast<int32_t>(blockCount_))
            freeBlockEvent_.Reset();
        nextBlock_ = (nextBlock_ + 1) % blockCount_;
        samplesWritten_ += length / format_.blockAlign;
    }
    if (!out_->Write(&header->block)) {
        // The host could not take it: the block is free again.
        CAutoLock queue(&queueLock_);
        --queued_;
        // Taken back as well, or IsDrained would wait for samples that are never played.
        samplesWritten_ -= length / format_.blockAlign;
        freeBlockEvent_.Set();
    }
}

// Takes queueLock_ alone: Close and Reset hold deviceLock_ while they wait for the host, so asking
// for that one here could deadlock.
void CWaveOutput::DirectCallback(void* context, host::WaveBlock* block)
{
    auto* self = static_cast<CWaveOutput*>(context);
    auto* header = static_cast<WaveHeader*>(block->user);
    CAutoLock queue(&self->queueLock_);
    // A block given back by a reset belongs to a queue that no longer counts it.
    if (header->generation != self->generation_)
        return;
    self->freeBlockEvent_.Set();
    if (self->queued_ > 0)
        --self->queued_;
}

void CWaveOutput::Reset()
{
    CAutoLock device(&deviceLock_);
    if (!out_)
        return;
    out_->Pause();
    {
        // Raised before the device gives its blocks back, so their callbacks see an old generation
        // and leave the event and the count alone.
        CAutoLock queue(&queueLock_);
        ++generation_;
    }
    // Every queued block comes back before this returns.
    out_->Reset();
    {
        CAutoLock queue(&queueLock_);
        freeBlockEvent_.Set();
        queued_ = 0;
        samplesWritten_ = 0;
        nextBlock_ = 0;
    }
    // The output is left paused; Pause(false) sets it going again.
    out_->Pause();
    leftLevel_ = 0;
    rightLevel_ = 0;
}

void CWaveOutput::Pause(bool pause)
{
    CAutoLock device(&deviceLock_);
    if (!out_)
        return;
    if (pause)
        out_->Pause();
    else
        out_->Restart();
}

uint32_t CWaveOutput::GetPosition()
{
    CAutoLock device(&deviceLock_);
    if (!out_)
        return 0;
    return static_cast<uint32_t>(out_->Position());
}

bool CWaveOutput::IsOpen()
{
    CAutoLock device(&deviceLock_);
    return out_ != nullptr;
}

bool CWaveOutput::IsDrained()
{
    // Read before queueLock_ is taken, as GetPosition needs deviceLock_ and the other order could
    // deadlock. A closed output counts as drained: its position is 0 and the reset in Close has
    // zeroed samplesWritten_.
    const uint32_t position = GetPosition();
    CAutoLock queue(&queueLock_);
    return position >= samplesWritten_;
}

uint32_t CWaveOutput::GetRemaining()
{
    const uint32_t position = GetPosition();
    CAutoLock queue(&queueLock_);
    return samplesWritten_ - position;
}

int32_t CWaveOutput::GetQueuedCount()
{
    CAutoLock queue(&queueLock_);
    return queued_;
}

uint32_t CWaveOutput::GetBlockCount()
{
    CAutoLock queue(&queueLock_);
    return blockCount_;
}

void CWaveOutput::SetVolume(uint32_t volume)
{
    CAutoLock device(&deviceLock_);
    if (out_)
        out_->SetVolume(volume);
    else if (playStarting_)
        volume_ = volume;
}

void CWaveOutput::SetPlayStarting(bool starting)
{
    CAutoLock device(&deviceLock_);
    playStarting_ = starting;
    // Forgotten at the start and at the end alike, so a volume kept for one play cannot reach the
    // next.
    volume_ = -1;
}

uint32_t CWaveOutput::GetDeviceVolume()
{
    CAutoLock device(&deviceLock_);
    return out_ ? out_->Volume() : 0;
}

uint32_t CWaveOutput::CountSilence(bool fromStart, const uint8_t* data, uint32_t bytes)
{
    int channels = 0;
    int bits = 0;
    {
        // A close on another thread clears the format.
        CAutoLock device(&deviceLock_);
        channels = format_.channels;
        bits = format_.bitsPerSample;
    }
    const uint32_t frameSize = static_cast<uint32_t>(channels * bits / 8);
    if (frameSize == 0 || data == nullptr)
        return 0;
    // Whole frames alone count, and the result is in bytes: 10 bytes with 4-byte frames are 2
    // frames, so the backward scan starts at byte 4 and the last two bytes are ignored.
    const uint32_t frames = bytes / frameSize;
    uint32_t silent = 0;
    if (fromStart) {
        while (silent < frames && SilentFrame(data + static_cast<size_t>(silent) * frameSize, channels, bits))
            ++silent;
    } else {
        while (silent < frames &&
               SilentFrame(data + static_cast<size_t>(frames - 1 - silent) * frameSize, channels, bits))
            ++silent;
    }
    return silent * frameSize;
}

void CWaveOutput::ScaleVolume(uint8_t* data, uint32_t bytes, int32_t volume)
{
    // Volume is in 256ths, so 256 changes nothing and the work is skipped.
    if (volume == 256 || data == nullptr)
        return;
    int bits = 0;
    {
        CAutoLock device(&deviceLock_);
        bits = format_.bitsPerSample;
    }
    if (bits == 16) {
        // At volume 128 a sample of 1000 becomes 500; at 512 a sample of 20000 would be 40000 and
        // is clamped to 32767. An odd last byte stays untouched.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            const int32_t s = Read16(data + i);
            const int16_t v = ClampToInt16(static_cast<int32_t>((static_cast<int64_t>(s) * volume) >> 8));
            data[i] = static_cast<uint8_t>(static_cast<uint16_t>(v));
            data[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    } else if (bits == 8) {
        for (uint32_t i = 0; i < bytes; ++i) {
            // 8-bit samples lie around 128, so they are centred first: 192 at volume 128 gives 64
            // * 256 * 128 >> 16 = 32, stored as 160.
            const int64_t centred = static_cast<int64_t>(static_cast<int32_t>(data[i]) - 128) * 256;
            data[i] = ClampToByte(static_cast<int32_t>(((centred * volume) >> 16) + 128));
        }
    }
}
