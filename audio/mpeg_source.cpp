// The player's MPEG audio file source: recognition, length, seeking and the decode loop.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "audio/audio_player.h"

namespace {

constexpr uint32_t kInputBytes = 16384;
constexpr uint32_t kFallbackInputBytes = 2048;
// libmad decodes the last frame only with this many bytes after it.
constexpr uint32_t kGuardBytes = 8;
constexpr uint64_t kMaxLength = 0xFFFFFFFFu;

bool ReadExactly(CReader& reader, uint8_t* buffer, uint32_t count)
{
    uint32_t got = 0;
    return reader.Read(buffer, count, &got) && got == count;
}

uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

int SideInfoLength(const MpegFrameHeader& h)
{
    // Sizes of the layer III side information. The scan looks for a Xing or VBRI mark right behind
    // it, which is byte 36 of an MPEG-1 stereo frame.
    if (h.version == 1)
        return h.channels == 1 ? 17 : 32;
    return h.channels == 1 ? 9 : 17;
}

bool SameStream(const MpegFrameHeader& a, const MpegFrameHeader& b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

}  // namespace

int CAudioPlayer::OpenMpeg()
{
    if (!source_ || source_->Seek(0, kSeekBegin) == kNoPosition)
        return 0;
    if (!ScanMpegFile())
        return 0;
    sourceKind_ = kSourceMpegFile;
    return 1;
}

int CAudioPlayer::ScanMpegFile()
{
    return exactScan_ ? ScanMpegFrames() : ScanMpeg();
}

// Quick scan: a header is accepted only if a second header of the same stream stands exactly
// frameLength bytes after it, which weeds out sync patterns that occur by chance. A failed
// candidate moves the search on by one byte. Length comes from a frame count in the first frame if
// there is one, otherwise from the file size.
int CAudioPlayer::ScanMpeg()
{
    format_ = MpegFrameHeader{};
    CReader& reader = *source_;
    if (reader.Seek(0, kSeekBegin) == kNoPosition)
        return 0;
    int64_t p = reader.FindFrameSync();
    if (p == kNoPosition)
        return 0;
    MpegFrameHeader first;
    uint8_t bytes[4];
    while (true) {
        if (!ReadExactly(reader, bytes, 4))
            return 0;
        MpegFrameHeader h;
        if (ReadMpegHeader(bytes, &h) && reader.Seek(p + h.frameLength, kSeekBegin) != kNoPosition &&
            ReadExactly(reader, bytes, 4)) {
            MpegFrameHeader next;
            if (ReadMpegHeader(bytes, &next) && SameStream(h, next)) {
                first = h;
                break;
            }
        }
        if (reader.Seek(p + 1, kSeekBegin) == kNoPosition)
            return 0;
        p = reader.FindFrameSync();
        if (p == kNoPosition)
            return 0;
    }
    format_ = first;

    const int64_t size = reader.GetSize();
    uint32_t frames = 0;
    bool tagged = false;
    if (reader.Seek(p + 4 + SideInfoLength(first), kSeekBegin) != kNoPosition && ReadExactly(reader, bytes, 4)) {
        const bool xing = std::memcmp(bytes, "Xing", 4) == 0;
        const bool vbri = std::memcmp(bytes, "VBRI", 4) == 0;
        // The count follows 4 bytes of flags after Xing, and 10 bytes of version, delay, quality
        // and byte count after VBRI.
        if ((xing || vbri) && reader.Seek(xing ? 4 : 10, kSeekCurrent) != kNoPosition &&
            ReadExactly(reader, bytes, 4)) {
            frames = Be32(bytes);
            tagged = true;
        }
    }
    const uint64_t taggedLength = static_cast<uint64_t>(first.samplesPerFrame) * frames;
    // A count of 0, or one whose length does not fit the length word, says nothing usable.
    if (tagged && frames > 0 && taggedLength <= kMaxLength) {
        length_ = static_cast<uint32_t>(taggedLength);
        // From here on frameLength and bitRate are averages, and SeekMpeg multiplies by the
        // former. With 4000000 bytes, 10000 frames of 1152 samples and 44100 Hz: 400 bytes a
        // frame, 261 seconds, 123 kbit/s.
        format_.frameLength = static_cast<int32_t>(std::min<int64_t>(size / frames, INT32_MAX));
        const uint64_t seconds = taggedLength / static_cast<uint32_t>(first.sampleRate);
        // Under a second the header's bit rate stands.
        if (seconds > 0)
            format_.bitRate =
                static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(size) * 8 / seconds + 500) / 1000, INT32_MAX));
    } else {
        const int64_t n = size / first.frameLength;
        length_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(n) * first.samplesPerFrame, kMaxLength));
    }
    reader.Seek(0, kSeekBegin);
    return 1;
}

// Exact scan: walks from header to header, adding up lengths and bit rates. When a step lands on
// something that is no matching header, the frame that led there is taken out of the sums. The end
// of the file just ends the walk, so the last frame stays counted.
int CAudioPlayer::ScanMpegFrames()
{
    format_ = MpegFrameHeader{};
    CReader& reader = *source_;
    if (reader.Seek(0, kSeekBegin) == kNoPosition)
        return 0;
    int64_t position = reader.FindFrameSync();
    if (position == kNoPosition)
        return 0;
    int64_t count = 0;
    int64_t lengthSum = 0;
    int64_t rateSum = 0;
    MpegFrameHeader previous;
    int64_t previousAt = -1;
    // Whether the previous header was counted and can still be taken back.
    bool canTakeBack = false;
    uint8_t bytes[4];
    while (true) {
        if (reader.Seek(position, kSeekBegin) == kNoPosition || !ReadExactly(reader, bytes, 4))
            break;
        MpegFrameHeader h;
        const bool valid = ReadMpegHeader(bytes, &h);
        if (valid && !(count > 0 && !SameStream(h, previous))) {
            // If the first frame is taken back, count returns to 0 and the next valid header
            // replaces format_.
            if (count == 0)
                format_ = h;
            ++count;
            lengthSum += h.frameLength;
            rateSum += h.bitRate;
            previous = h;
            previousAt = position;
            canTakeBack = true;
            position += h.frameLength;
            continue;
        }
        // The previous frame led here, so it was no frame: take it back and search again just
        // after it. A position already taken back is passed by, so every turn moves on.
        int64_t resume = position + 1;
        // For a frame at 1000 with length 417 and no header at 1417, the search resumes at 1001.
        if (canTakeBack) {
            count = std::max<int64_t>(0, count - 1);
            lengthSum -= previous.frameLength;
            rateSum -= previous.bitRate;
            resume = previousAt + 1;
            canTakeBack = false;
        }
        if (reader.Seek(resume, kSeekBegin) == kNoPosition)
            break;
        position = reader.FindFrameSync();
        if (position == kNoPosition)
            break;
    }
    if (count <= 0 || format_.samplesPerFrame == 0)
        return 0;
    format_.frameLength = static_cast<int32_t>(lengthSum / count);
    format_.bitRate = static_cast<int32_t>(static_cast<double>(rateSum) / static_cast<double>(count) + 0.5);
    length_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count) * format_.samplesPerFrame, kMaxLength));
    reader.Seek(0, kSeekBegin);
    return 1;
}

int CAudioPlayer::SeekMpeg(int32_t ms)
{
    if (!source_ || format_.sampleRate <= 0 || format_.samplesPerFrame <= 0)
        return 0;
    CReader& reader = *source_;
    // t is in samples and k in whole frames: 10000 ms at 44100 Hz is sample 441000, in frame 382.
    // The quick scan's average length turns k into a byte offset; after an exact scan the headers
    // are counted from the start instead.
    const int32_t t = static_cast<int32_t>(format_.sampleRate * static_cast<double>(ms) / 1000.0);
    const int32_t k = t / format_.samplesPerFrame;
    int64_t firstSeek = kNoPosition;
    bool found = false;
    if (!exactScan_) {
        firstSeek = reader.Seek(static_cast<int64_t>(k) * format_.frameLength, kSeekBegin);
        found = firstSeek != kNoPosition && reader.FindMatchingFrameSync(format_.version, format_.layer) != kNoPosition;
    } else {
        firstSeek = reader.Seek(0, kSeekBegin);
        found = firstSeek != kNoPosition && reader.FindMatchingFrameSync(format_.version, format_.layer) != kNoPosition;
        int32_t count = 0;
        uint8_t bytes[4];
        while (found) {
            if (!ReadExactly(reader, bytes, 4)) {
                found = false;
                break;
            }
            MpegFrameHeader h;
            // Four bytes are already read, so a good header moves on by frameLength - 4 and a bad
            // one back by 3, one byte past its own start.
            if (ReadMpegHeader(bytes, &h)) {
                ++count;
                if (count >= k) {
                    found = reader.Seek(-4, kSeekCurrent) != kNoPosition;
                    break;
                }
                if (reader.Seek(h.frameLength - 4, kSeekCurrent) == kNoPosition)
                    found = false;
            } else if (reader.Seek(-3, kSeekCurrent) == kNoPosition ||
                       reader.FindMatchingFrameSync(format_.version, format_.layer) == kNoPosition) {
                found = false;
            }
        }
    }
    if (!found) {
        if (firstSeek != kNoPosition)
            reader.Seek(firstSeek, kSeekBegin);
        return 0;
    }
    // Both values are stored before the output is reset, so a play loop that wakes from the reset
    // already finds the seek pending.
    seekPending_.store(true);
    positionBase_.store(static_cast<uint32_t>(t));
    output_.Reset();
    return 1;
}

void CAudioPlayer::RewindSource()
{
    if (source_)
        source_->Seek(0, kSeekBegin);
}

// Fills the buffer behind the bytes left over, lets DecodeMpeg take what it can and moves the rest
// to the front, so a frame split between two reads becomes whole. The source is read under
// decodeLock_, but decoding runs outside it. size leaves out the guard bytes, so they fit even
// behind a full buffer.
int CAudioPlayer::PlayMpegLoop()
{
    std::vector<uint8_t> buffer;
    uint32_t size = kInputBytes;
    try {
        buffer.resize(kInputBytes + kGuardBytes);
    } catch (const std::bad_alloc&) {
        try {
            size = kFallbackInputBytes;
            buffer.resize(kFallbackInputBytes + kGuardBytes);
        } catch (const std::bad_alloc&) {
            return kLoopError;
        }
    }
    if (!codec_.HasDecoder())
        return kLoopError;
    uint8_t* data = buffer.data();
    uint32_t filled = 0;
    while (true) {
        if (stopRequested_.load())
            return kLoopStopped;
        bool atEnd = false;
        {
            CAutoLock decode(&decodeLock_);
            // Buffered bytes and decoder state belong to the old position, so both are dropped
            // before the next read.
            if (seekPending_.load()) {
                HandleSeek(true);
                codec_.Reset();
                filled = 0;
                continue;
            }
            uint32_t got = 0;
            if (!source_ || !source_->Read(data + filled, size - filled, &got))
                return kLoopError;
            // Zero bytes read means the end of the file. That holds only while the read asks for
            // at least one byte, which is why a full buffer must give up a byte below.
            atEnd = got == 0;
            filled += got;
        }
        if (!atEnd) {
            uint32_t used = 0;
            DecodeMpeg(data, filled, &used);
            if (!output_.IsOpen())
                return kLoopError;
            if (endReached_.load())
                return kLoopEnd;
            // A full buffer that gives nothing up holds no frame that fits: drop a byte.
            if (used == 0 && filled == size)
                used = 1;
            std::memmove(data, data + used, filled - used);
            filled -= used;
            continue;
        }
        if (filled > 0) {
            // The last frame decodes only with the guard bytes after it.
            std::memset(data + filled, 0, kGuardBytes);
            uint32_t used = 0;
            const int answer = DecodeMpeg(data, filled + kGuardBytes, &used);
            // Cleared before the answer is looked at, so a further turn cannot decode the same
            // tail twice.
            filled = 0;
            if (answer == 0)
                continue;  // a stop or a seek: the top of the loop takes it
        }
        if (EndPlay(true, false) == 0)
            continue;  // a seek arrived while the output drained
        return kLoopEnd;
    }
}

// Decodes from data into output blocks until input runs short (1) or playing stops or no block is
// to be had (0). used tells how far the input was taken in either case. current_ and freeBytes_
// outlive the call, so a partly filled block is continued by the next one.
int CAudioPlayer::DecodeMpeg(const uint8_t* data, uint32_t length, uint32_t* used)
{
    *used = 0;
    bool outputFull = false;
    const uint32_t frameBytes = static_cast<uint32_t>(std::max(1, format_.channels) * 2);
    while (!stopRequested_.load()) {
        if (current_ == nullptr || freeBytes_ < frameBytes) {
            if (current_ != nullptr) {
                WriteBlock(current_, blockSize_ - freeBytes_);
                current_ = nullptr;
            }
            if (TakeFreeBlock() != 1)
                return 0;
        }
        if (!outputFull) {
            // Checked in this order because length - 4 is unsigned and would wrap for a shorter
            // span.
            if (length < 4 || *used > length - 4)
                return 1;
            if (!IsMpegSyncHeader(data + *used)) {
                while (*used <= length - 4) {
                    MpegFrameHeader h;
                    if (ReadMpegHeader(data + *used, &h) && SameStream(h, format_))
                        break;
                    ++*used;
                }
                // The search stops at length - 3; those last three bytes stay unused, as they may
                // begin a header that the next read completes.
                if (*used > length - 4)
                    return 1;
            }
        }
        uint32_t produced = 0;
        uint32_t consumed = 0;
        uint8_t* out = current_->data + (blockSize_ - freeBytes_);
        // While samples are held, an input length of 0 makes the decoder only drain them, so no
        // new frame is started and no sync is needed above.
        const int answer = codec_.Decode(data + *used, outputFull ? 0 : length - *used, out, freeBytes_, &produced,
                                         &consumed, 16, false);
        switch (answer) {
        case CMp3Decoder::kDone:
        case CMp3Decoder::kOutputFull:
            // A full output still consumes its whole frame, so used moves past it at once and the
            // draining calls add 0.
            outputFull = answer == CMp3Decoder::kOutputFull;
            *used += std::min(consumed, length - *used);
            produced = std::min(produced, freeBytes_);
            ApplySoftwareVolume(out, produced);
            freeBytes_ -= produced;
            break;
        case CMp3Decoder::kRecoverable:
            outputFull = false;
            // The decoder reports nothing consumed on an error, so one byte is skipped here and
            // the next turn looks for a header again.
            ++*used;
            break;
        case CMp3Decoder::kFailed:
            outputFull = false;
            codec_.Reset();
            ++*used;
            break;
        default:
            // The frame is cut off by the end of the input; used still points at its start, so the
            // caller keeps it for the next read.
            if (!outputFull)
                return 1;
            outputFull = false;
            break;
        }
        if (*used > length)
            *used = length;
    }
    return 0;
}
