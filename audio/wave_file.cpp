/*
 * Reads the file front to back: the 12-byte RIFF head, the chunks up to "fmt ", the format, an
 * optional "fact" directly behind it, then a byte-wise slide to "data". A step relies on the
 * reader standing where the step before left it, so their order is fixed. The slide reads ahead in
 * pieces, so ParseWaveFile seeks back to the data start at the end. Results gather in the caller's
 * WaveFileInfo, which can hold partial values after a failure.
 */
#include "audio/wave_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMinFormatBytes = 16;
constexpr uint32_t kFormatBytes = 18;
constexpr uint32_t kSlidePiece = 4096;

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A short read counts as a failure, so a truncated file ends the parse instead of leaving the rest
// of the buffer unset.
bool ReadExactly(CReader& reader, void* buffer, uint32_t count)
{
    uint32_t got = 0;
    return reader.Read(buffer, count, &got) && got == count;
}

// Bytes of the reader one at a time without a read per byte: the slide to "data".
class ByteSource {
public:
    ByteSource(CReader& reader, int64_t position) : reader_(reader), position_(position) {}
    bool Next(uint8_t& byte)
    {
        // Refills once the piece is used up. The reader then stands up to 4096 bytes ahead, while
        // position_ counts just the bytes handed out.
        if (at_ == filled_) {
            uint32_t got = 0;
            if (!reader_.Read(buffer_, kSlidePiece, &got) || got == 0)
                return false;
            filled_ = got;
            at_ = 0;
        }
        byte = buffer_[at_++];
        ++position_;
        return true;
    }
    int64_t Position() const { return position_; }

private:
    CReader& reader_;
    int64_t position_;
    uint8_t buffer_[kSlidePiece];
    uint32_t filled_ = 0;
    uint32_t at_ = 0;
};

bool Playable(const WaveSourceFormat& f)
{
    if (f.channels < 1 || f.channels > 2 || f.samplesPerSec < 1000 || f.samplesPerSec > 192000 ||
        f.avgBytesPerSec == 0 || f.blockAlign == 0 || f.blockAlign > kMaxWaveBlockAlign)
        return false;
    // PCM must have a block align that fits its bits: 2 channels of 16 bits need 2 * 16 / 8 = 4.
    // For other tags the bits are left to the converter.
    if (f.formatTag == kWaveTagPcm)
        return (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32) &&
               f.blockAlign == f.channels * f.bitsPerSample / 8;
    return true;
}

// Passes over the chunks before "fmt " and its name.
bool SkipToFormat(CReader& reader, int64_t fileSize)
{
    uint8_t word[4];
    while (true) {
        if (!ReadExactly(reader, word, 4))
            return false;
        if (std::memcmp(word, "fmt ", 4) == 0)
            return true;
        uint8_t size[4];
        if (!ReadExactly(reader, size, 4))
            return false;
        // Skipped by the size as it stands: no pad byte after an odd size.
        const int64_t here = reader.Seek(0, kSeekCurrent);
        // The sum is made in 64 bits, so a size near 4 GiB cannot wrap and pass the check against
        // the file's end.
        if (here == kNoPosition || here + Le32(size) > fileSize || reader.Seek(Le32(size), kSeekCurrent) == kNoPosition)
            return false;
    }
}

// The "fmt " chunk's size and format, with the extra bytes that its size holds.
bool ReadFormat(CReader& reader, int64_t fileSize, WaveSourceFormat& f)
{
    uint8_t word[4];
    if (!ReadExactly(reader, word, 4))
        return false;
    const uint32_t formatSize = Le32(word);
    const int64_t formatAt = reader.Seek(0, kSeekCurrent);
    // A "fmt " under 16 bytes holds no format; the rest of the 18 reads as zero.
    if (formatSize < kMinFormatBytes || formatAt == kNoPosition || formatAt + formatSize > fileSize)
        return false;
    // A 16-byte format gets two zero bytes more, so the extra size at offset 16 can be read and
    // comes out as 0.
    std::vector<uint8_t> format(std::max(formatSize, kFormatBytes), 0);
    if (!ReadExactly(reader, format.data(), formatSize))
        return false;
    f.formatTag = Le16(&format[0]);
    f.channels = Le16(&format[2]);
    f.samplesPerSec = Le32(&format[4]);
    f.avgBytesPerSec = Le32(&format[8]);
    f.blockAlign = Le16(&format[12]);
    f.bitsPerSample = Le16(&format[14]);
    // The declared extra size is cut to what the chunk holds: a 20-byte format that claims 32
    // extra bytes yields 20 - 18 = 2.
    const uint32_t extraSize = std::min<uint32_t>(Le16(&format[16]), static_cast<uint32_t>(format.size()) - kFormatBytes);
    f.extra.assign(format.begin() + kFormatBytes, format.begin() + kFormatBytes + extraSize);
    return true;
}

// Slides a four-byte window from the chunk name in word to the first "data" of nonzero size:
// the data's size and start.
bool FindData(CReader& reader, const uint8_t word[4], WaveFileInfo& info)
{
    // The caller has already read word, so the reader stands just behind the window.
    const int64_t windowEnd = reader.Seek(0, kSeekCurrent);
    if (windowEnd == kNoPosition)
        return false;
    ByteSource bytes(reader, windowEnd);
    uint8_t window[4];
    std::memcpy(window, word, 4);
    while (true) {
        if (std::memcmp(window, "data", 4) == 0) {
            uint8_t size[4];
            bool got = true;
            for (uint8_t& b : size)
                got = got && bytes.Next(b);
            if (!got)
                return false;
            if (Le32(size) != 0) {
                info.dataSize = Le32(size);
                // The four size bytes are taken by now: with "data" at 36 and its size at 40, the
                // start is 44.
                info.dataStart = bytes.Position();
                return true;
            }
            // An empty "data" is passed over: the slide goes on behind its size.
            bool refill = true;
            for (uint8_t& b : window)
                refill = refill && bytes.Next(b);
            if (!refill)
                return false;
            continue;
        }
        uint8_t b;
        if (!bytes.Next(b))
            return false;
        // Moving one byte at a time finds "data" at odd offsets too, and uses no sizes of chunks
        // in between: "xdat" followed by "a" becomes "data".
        std::memmove(window, window + 1, 3);
        window[3] = b;
    }
}

}  // namespace

bool ParseWaveFile(CReader& reader, WaveFileInfo& info)
{
    info = WaveFileInfo{};
    if (reader.Seek(0, kSeekBegin) != 0)
        return false;
    uint8_t head[12];
    if (!ReadExactly(reader, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    const int64_t fileSize = reader.GetSize();

    uint8_t word[4];
    if (!SkipToFormat(reader, fileSize) || !ReadFormat(reader, fileSize, info.format) || !Playable(info.format))
        return false;
    const WaveSourceFormat& f = info.format;

    if (!ReadExactly(reader, word, 4))
        return false;
    // A "fact" is looked for just here. Its size must be 4 and its sample count follows; a
    // different chunk name stays in word as the first window of FindData.
    if (std::memcmp(word, "fact", 4) == 0) {
        uint8_t fact[8];
        if (!ReadExactly(reader, fact, 8) || Le32(fact) != 4)
            return false;
        info.factSamples = Le32(fact + 4);
        if (!ReadExactly(reader, word, 4))
            return false;
    }

    if (!FindData(reader, word, info))
        return false;
    // A file of 1044 bytes with its data at 44 and a claimed size of 4000 gets 1000. The floor of
    // 0 keeps a negative difference from becoming a huge unsigned size.
    if (info.dataSize > fileSize - info.dataStart)
        info.dataSize = static_cast<uint32_t>(std::max<int64_t>(0, fileSize - info.dataStart));
    if (reader.Seek(info.dataStart, kSeekBegin) != info.dataStart)
        return false;

    // Playable has ruled out zero divisors. Without a "fact" count the length comes from whole
    // seconds: 20000 bytes at 8000 per second and 22050 Hz give 2 * 22050 = 44100 samples.
    if (f.formatTag == kWaveTagPcm)
        info.lengthSamples = info.dataSize / f.blockAlign;
    else if (info.factSamples != 0)
        info.lengthSamples = info.factSamples;
    else
        info.lengthSamples = static_cast<uint32_t>(std::min<uint64_t>(
            static_cast<uint64_t>(info.dataSize / f.avgBytesPerSec) * f.samplesPerSec, 0xFFFFFFFFu));
    return true;
}
