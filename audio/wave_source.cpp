// The player's RIFF WAVE source: PCM copied straight into the output blocks, other formats
// through the conversion stream.
#include <algorithm>

#include "audio/audio_player.h"
#include "audio/wave_file.h"
#include "core/log.h"

namespace {

constexpr uint32_t kSourceChunk = 4096;

}  // namespace

int CAudioPlayer::OpenWav()
{
    if (!source_ || source_->Seek(0, kSeekBegin) == kNoPosition)
        return 0;
    // The source kind is set after a successful parse alone; a failed one leaves the wave fields
    // cleared.
    if (!ParseWav()) {
        CloseWav();
        return 0;
    }
    sourceKind_ = kSourceWaveFile;
    return 1;
}

int CAudioPlayer::ParseWav()
{
    WaveFileInfo info;
    if (!source_ || !ParseWaveFile(*source_, info))
        return 0;
    const WaveSourceFormat& f = info.format;
    if (f.formatTag == kWaveTagPcm) {
        // PlayWavLoop chooses its path by whether a converter exists, so one left from an earlier
        // file has to go.
        converter_.reset();
        waveBits_ = f.bitsPerSample;
    } else {
        // Held locally until it has opened, so converter_ never gets a stream that refused the
        // format.
        auto converter = std::make_unique<CWaveConverter>();
        if (!converter->Open(f)) {
            // The sound is silent: the package's author needs to know which format to change.
            Log(kLogWarning, "WAVE format 0x%x%s with %d channels and %d bits per sample is not played",
                f.formatTag, f.formatTag == 0xFFFE ? " (WAVE_FORMAT_EXTENSIBLE)" : "", f.channels, f.bitsPerSample);
            return 0;
        }
        waveBits_ = converter->OutputBits();
        converter_ = std::move(converter);
    }
    waveFormat_ = f;
    dataStart_ = info.dataStart;
    dataSize_ = info.dataSize;
    dataConsumed_ = 0;
    format_ = MpegFrameHeader{};
    format_.channels = f.channels;
    format_.sampleRate = static_cast<int32_t>(f.samplesPerSec);
    // In thousands of bits per second: 176400 * 8 / 1000 = 1411. The product is made in 64 bits
    // because a large byte rate times 8 would wrap.
    format_.bitRate = static_cast<int32_t>(static_cast<uint64_t>(f.avgBytesPerSec) * 8 / 1000);
    length_ = info.lengthSamples;
    return 1;
}

int CAudioPlayer::PlayWavLoop()
{
    return converter_ ? PlayWavConverted() : PlayWavPcm();
}

int CAudioPlayer::PlayWavPcm()
{
    // At least 1, because the remainders below divide by it.
    const uint32_t frame = std::max<uint32_t>(1, waveFormat_.blockAlign);
    while (true) {
        if (stopRequested_.load())
            return kLoopStopped;
        // A block already held is used again after a seek. A result of 0 goes round the loop, so a
        // stop request is seen before the next try.
        if (current_ == nullptr) {
            const int taken = TakeFreeBlock();
            if (taken < 0)
                return kLoopError;
            if (taken == 0)
                continue;
        }
        uint32_t got = 0;
        {
            CAutoLock decode(&decodeLock_);
            if (seekPending_.load()) {
                HandleSeek(true);
                continue;
            }
            // The inner minimum keeps the difference from wrapping below zero. Whole frames are
            // read: with 1002 bytes left and 4-byte frames, 1000 are wanted; the next round wants
            // 0 and ends the loop.
            uint32_t want = std::min(dataSize_ - std::min(dataConsumed_, dataSize_), blockSize_);
            want -= want % frame;
            if (want > 0 && !source_->Read(current_->data, want, &got))
                return kLoopError;
            dataConsumed_ += got;
        }
        if (got == 0)
            return kLoopEnd;
        ApplySoftwareVolume(current_->data, got);
        WriteBlock(current_, got - got % frame);
        current_ = nullptr;
        bool consumed = false;
        {
            // A seek from the UI thread moves the count under the decode lock.
            CAutoLock decode(&decodeLock_);
            // A seek that arrives during the last block keeps the loop running, so play goes on
            // from the new place.
            consumed = !seekPending_.load() && dataConsumed_ >= dataSize_;
        }
        if (consumed || endReached_.load())
            return kLoopEnd;
    }
}

int CAudioPlayer::PlayWavConverted()
{
    uint8_t input[kSourceChunk];
    bool sourceDone = false;
    while (true) {
        if (stopRequested_.load())
            return kLoopStopped;
        // freeBytes_ is the room left in the held block. At 0 the block is handed over before
        // endReached_ is looked at, so a full block is not lost at the end.
        if (current_ != nullptr && freeBytes_ == 0) {
            WriteBlock(current_, blockSize_);
            current_ = nullptr;
        }
        if (endReached_.load())
            return kLoopEnd;
        if (current_ == nullptr) {
            const int taken = TakeFreeBlock();
            if (taken < 0)
                return kLoopError;
            if (taken == 0)
                continue;
        }
        // Output held from a source block larger than the room left comes first.
        uint8_t* out = current_->data + (blockSize_ - freeBytes_);
        // Writing goes on behind the bytes already there: a 16384-byte block with 4096 free
        // continues at 12288.
        const uint32_t pulled = converter_->Pull(out, freeBytes_);
        // Applied to the new bytes alone, or the earlier ones in the block would be scaled twice.
        ApplySoftwareVolume(out, pulled);
        freeBytes_ -= pulled;
        if (freeBytes_ == 0)
            continue;
        // Tested after the pull: once Finish has run, the converter's last output must still be
        // fetched, over several blocks if need be. Room left over means it has no more.
        if (sourceDone)
            return kLoopEnd;  // the end of play writes the part-filled block
        uint32_t got = 0;
        {
            CAutoLock decode(&decodeLock_);
            if (seekPending_.load()) {
                HandleSeek(false);
                // Drops what was converted from before the seek, which would otherwise play ahead
                // of the new place.
                converter_->Reset();
                continue;
            }
            const uint32_t want = std::min(dataSize_ - std::min(dataConsumed_, dataSize_), kSourceChunk);
            if (want > 0 && !source_->Read(input, want, &got))
                return kLoopError;
            dataConsumed_ += got;
        }
        if (got == 0) {
            // A short last block converts as it stands.
            if (!converter_->Finish())
                return kLoopError;
            sourceDone = true;
            continue;
        }
        if (!converter_->Push(input, got))
            return kLoopError;
    }
}

int CAudioPlayer::SeekWav(int32_t ms)
{
    if (!source_ || waveFormat_.samplesPerSec == 0)
        return 0;
    // Worked out in double, as 48000 Hz times 60000 ms no longer fits 32 bits. At 44100 Hz, 1500
    // ms is sample 66150, which for 16-bit stereo PCM is byte 4 * 66150 = 264600.
    const int32_t t = static_cast<int32_t>(waveFormat_.samplesPerSec * static_cast<double>(ms) / 1000.0);
    int64_t offset = 0;
    if (waveFormat_.formatTag == kWaveTagPcm) {
        offset = static_cast<int64_t>(waveFormat_.channels * waveFormat_.bitsPerSample / 8.0 * t);
    } else {
        offset = static_cast<int64_t>(waveFormat_.avgBytesPerSec * static_cast<double>(ms) / 1000.0);
        // Goes back to the start of a source block: 12000 with a block align of 256 becomes 11776.
        if (waveFormat_.blockAlign > 0)
            offset -= offset % waveFormat_.blockAlign;
    }
    offset = std::clamp<int64_t>(offset, 0, dataSize_);
    if (source_->Seek(dataStart_ + offset, kSeekBegin) == kNoPosition)
        return 0;
    // Set before the reset, which wakes a play thread waiting for a block: that thread must find
    // the seek pending.
    seekPending_.store(true);
    positionBase_.store(static_cast<uint32_t>(t));
    output_.Reset();
    // Has to match the reader's new place, since both play loops work out the bytes left from it.
    dataConsumed_ = static_cast<uint32_t>(offset);
    return 1;
}

void CAudioPlayer::RewindWav()
{
    SeekWav(0);
}

void CAudioPlayer::CloseWav()
{
    // The zero sample rate makes SeekWav refuse until another file is parsed. source_ itself is
    // left alone.
    waveFormat_ = WaveSourceFormat{};
    converter_.reset();
    dataStart_ = 0;
    dataSize_ = 0;
    dataConsumed_ = 0;
    waveBits_ = 0;
}
