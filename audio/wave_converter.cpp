/*
 * Turns a stream of WAVE source blocks into PCM bytes that can be drawn off in pieces of any size.
 * Open checks the format and fixes the block size; Push then gathers input until whole blocks are
 * there and sends each through ConvertBlock to the decoder for its tag. Finish deals with a
 * shorter last block, and Pull drains the result. Input and output have separate buffers, so the
 * sizes given to Push and Pull need not match each other or the block size. Reset empties both but
 * keeps the format, so the next bytes pushed must start at a block boundary.
 */
#include "audio/wave_converter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

int16_t Le16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

int32_t Clamp16(int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

}  // namespace

int16_t CWaveConverter::MuLawToLinear(uint8_t u)
{
    // Mu-law bytes are stored inverted. 0x80 becomes 0x7F: (15 << 3) + 0x84 = 252, shifted left by
    // 7 is 32256, less the bias 0x84 is 32124. 0xFF becomes 0 and gives silence, 0.
    u = static_cast<uint8_t>(~u);
    int32_t t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

int16_t CWaveConverter::ALawToLinear(uint8_t a)
{
    // A-law stores alternate bits inverted, and here a set top bit means positive. 0xAA becomes
    // 0xFF: (240 + 0x108) << 6 = 32256. 0xD5 becomes 0x80, in segment 0, and gives 8, the middle
    // of the smallest step.
    a ^= 0x55;
    int32_t t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

bool CWaveConverter::Open(const WaveSourceFormat& f)
{
    Reset();
    tag_ = f.formatTag;
    channels_ = f.channels;
    coefficients_.clear();
    outputBits_ = 16;
    if (f.channels < 1 || f.channels > 2 || f.blockAlign == 0)
        return false;
    switch (f.formatTag) {
    case kWaveTagPcm:
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 && f.bitsPerSample != 32)
            return false;
        // A PCM block is exactly one frame: 16-bit stereo must state 2 * 16 / 8 = 4 bytes.
        if (f.blockAlign != f.channels * f.bitsPerSample / 8)
            return false;
        // PCM is passed through unchanged, so the output keeps the source's width instead of 16
        // bits.
        outputBits_ = f.bitsPerSample;
        sourceBlock_ = f.blockAlign;
        return true;
    case kWaveTagALaw:
    case kWaveTagMuLaw:
        if (f.bitsPerSample != 8 || f.blockAlign != f.channels)
            return false;
        sourceBlock_ = f.blockAlign;
        return true;
    case kWaveTagImaAdpcm:
        // A block is a 4-byte header per channel and then at least one 4-byte group per channel,
        // with no bytes left over.
        if (f.bitsPerSample != 4 || f.blockAlign <= 4 * f.channels || (f.blockAlign - 4 * f.channels) % (4 * f.channels) != 0)
            return false;
        // Two samples per data byte, plus the one in the header: a mono block of 256 bytes holds
        // 252 * 2 + 1 = 505 per channel.
        samplesPerBlock_ = (f.blockAlign - 4 * f.channels) * 2 / f.channels + 1;
        // The samples per block the file states must be the ones its blocks hold.
        if (f.extra.size() >= 2 && static_cast<uint16_t>(f.extra[0] | f.extra[1] << 8) != samplesPerBlock_)
            return false;
        sourceBlock_ = f.blockAlign;
        return true;
    case kWaveTagMsAdpcm: {
        if (f.bitsPerSample != 4 || f.blockAlign < 7 * f.channels || f.extra.size() < 4)
            return false;
        const int count = static_cast<uint16_t>(f.extra[2] | f.extra[3] << 8);
        // Each pair takes 4 bytes after the first 4. A block names its pair in one byte, so no
        // more than 256 could be reached.
        if (count < 7 || count > 256 || f.extra.size() < 4 + static_cast<size_t>(count) * 4)
            return false;
        for (int i = 0; i < 2 * count; ++i)
            coefficients_.push_back(Le16(f.extra.data() + 4 + 2 * i));
        // The 7-byte header of each channel carries two samples itself: a mono block of 256 bytes
        // holds 249 * 2 + 2 = 500.
        samplesPerBlock_ = (f.blockAlign - 7 * f.channels) * 2 / f.channels + 2;
        sourceBlock_ = f.blockAlign;
        return true;
    }
    default:
        return false;
    }
}

void CWaveConverter::Reset()
{
    input_.clear();
    output_.clear();
    outputRead_ = 0;
}

void CWaveConverter::Put16(int32_t sample)
{
    const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(sample));
    output_.push_back(static_cast<uint8_t>(v));
    output_.push_back(static_cast<uint8_t>(v >> 8));
}

bool CWaveConverter::Push(const uint8_t* data, uint32_t bytes)
{
    // Zero means that no Open has succeeded yet.
    if (sourceBlock_ == 0)
        return false;
    if (bytes > 0)
        input_.insert(input_.end(), data, data + bytes);
    size_t at = 0;
    bool ok = true;
    // A bad block ends the loop but is still counted in at, so it is dropped with the converted
    // ones; blocks after it wait for the next Push. Bytes short of a whole block stay in input_.
    while (ok && input_.size() - at >= sourceBlock_) {
        ok = ConvertBlock(input_.data() + at, sourceBlock_);
        at += sourceBlock_;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(at));
    return ok;
}

bool CWaveConverter::Finish()
{
    if (input_.empty())
        return true;
    // A short last ADPCM block still holds whole samples; PCM and G.711 keep only whole frames.
    bool ok = true;
    if (tag_ == kWaveTagImaAdpcm || tag_ == kWaveTagMsAdpcm)
        ok = ConvertBlock(input_.data(), static_cast<uint32_t>(input_.size()));
    // The remainder is dropped whether or not it converted, so a second Finish has nothing to do.
    input_.clear();
    return ok;
}

uint32_t CWaveConverter::Pull(uint8_t* out, uint32_t room)
{
    const uint32_t n = std::min<uint32_t>(room, Pending());
    if (n > 0)
        std::memcpy(out, output_.data() + outputRead_, n);
    outputRead_ += n;
    // Bytes already pulled stay at the front of the buffer until all are read; then both are reset
    // together, which keeps Pending right.
    if (outputRead_ == output_.size()) {
        output_.clear();
        outputRead_ = 0;
    }
    return n;
}

bool CWaveConverter::ConvertBlock(const uint8_t* block, uint32_t bytes)
{
    switch (tag_) {
    case kWaveTagPcm:
        output_.insert(output_.end(), block, block + bytes);
        return true;
    case kWaveTagALaw:
        for (uint32_t i = 0; i < bytes; ++i)
            Put16(ALawToLinear(block[i]));
        return true;
    case kWaveTagMuLaw:
        for (uint32_t i = 0; i < bytes; ++i)
            Put16(MuLawToLinear(block[i]));
        return true;
    case kWaveTagImaAdpcm:
        return ImaBlock(block, bytes);
    case kWaveTagMsAdpcm:
        return MsBlock(block, bytes);
    default:
        return false;
    }
}

bool CWaveConverter::ImaBlock(const uint8_t* block, uint32_t bytes)
{
    const int ch = channels_;
    if (bytes < static_cast<uint32_t>(4 * ch))
        return false;
    int32_t predictor[2] = {0, 0};
    int index[2] = {0, 0};
    for (int c = 0; c < ch; ++c) {
        predictor[c] = Le16(block + 4 * c);
        index[c] = block[4 * c + 2];
        // The step table ends at 88, and this index comes straight from the block.
        if (index[c] > 88)
            return false;
    }
    // Whole 4-byte groups of every channel (8 samples each) follow the headers.
    const uint32_t groups = (bytes - 4 * static_cast<uint32_t>(ch)) / (4 * static_cast<uint32_t>(ch));
    const size_t base = output_.size();
    const size_t frames = 1 + static_cast<size_t>(groups) * 8;
    output_.resize(base + frames * static_cast<size_t>(ch) * 2);
    auto put = [&](size_t frame, int c, int32_t s) {
        const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(s));
        // The source holds 8 samples of one channel, then 8 of the next, while the output
        // alternates channels, so each sample's place is computed. In stereo, frame 9 of channel 1
        // lands (9 * 2 + 1) * 2 = 38 bytes after base.
        uint8_t* p = output_.data() + base + (frame * static_cast<size_t>(ch) + static_cast<size_t>(c)) * 2;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    // The header's predictor is itself the first sample of the block.
    for (int c = 0; c < ch; ++c)
        put(0, c, predictor[c]);
    const uint8_t* data = block + 4 * ch;
    for (uint32_t g = 0; g < groups; ++g) {
        for (int c = 0; c < ch; ++c) {
            const uint8_t* bytes4 = data + (static_cast<size_t>(g) * static_cast<size_t>(ch) + static_cast<size_t>(c)) * 4;
            for (int k = 0; k < 8; ++k) {
                // The low half of each byte comes first.
                const int nibble = (bytes4[k / 2] >> ((k & 1) * 4)) & 0x0F;
                const int step = kImaSteps[index[c]];
                // The low three bits add fractions of the step and bit 3 is the sign. At index 0
                // the step is 7, so nibble 7 gives 0 + 1 + 3 + 7 = 11, and the index rises by 8 to
                // a step of 16.
                int32_t diff = step >> 3;
                if (nibble & 1)
                    diff += step >> 2;
                if (nibble & 2)
                    diff += step >> 1;
                if (nibble & 4)
                    diff += step;
                predictor[c] = Clamp16((nibble & 8) ? predictor[c] - diff : predictor[c] + diff);
                index[c] = std::clamp(index[c] + kImaIndexStep[nibble & 7], 0, 88);
                put(1 + static_cast<size_t>(g) * 8 + static_cast<size_t>(k), c, predictor[c]);
            }
        }
    }
    return true;
}

bool CWaveConverter::MsBlock(const uint8_t* block, uint32_t bytes)
{
    const int ch = channels_;
    if (bytes < static_cast<uint32_t>(7 * ch))
        return false;
    int32_t c1[2] = {0, 0}, c2[2] = {0, 0}, delta[2] = {0, 0}, s1[2] = {0, 0}, s2[2] = {0, 0};
    const int count = static_cast<int>(coefficients_.size() / 2);
    for (int c = 0; c < ch; ++c) {
        const int predictor = block[c];
        // Checked for every channel before the first Put16, so a refused block leaves no partial
        // output.
        if (predictor >= count)
            return false;
        c1[c] = coefficients_[2 * static_cast<size_t>(predictor)];
        c2[c] = coefficients_[2 * static_cast<size_t>(predictor) + 1];
        delta[c] = Le16(block + ch + 2 * c);
        s1[c] = Le16(block + 3 * ch + 2 * c);
        s2[c] = Le16(block + 5 * ch + 2 * c);
    }
    // s2 is the older of the two header samples, so it goes out first.
    for (int c = 0; c < ch; ++c)
        Put16(s2[c]);
    for (int c = 0; c < ch; ++c)
        Put16(s1[c]);
    int c = 0;
    for (uint32_t i = static_cast<uint32_t>(7 * ch); i < bytes; ++i) {
        for (int half = 0; half < 2; ++half) {
            // Here the high half comes first. In stereo it belongs to channel 0 and the low half
            // to channel 1, because c moves on after each nibble.
            const int nibble = half == 0 ? block[i] >> 4 : block[i] & 0x0F;
            const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
            // Coefficients are in 1/256 units: 256 and 0 simply repeat the last sample. The sum is
            // 64-bit because two full-scale products can exceed 32 bits.
            const int64_t predicted =
                (static_cast<int64_t>(s1[c]) * c1[c] + static_cast<int64_t>(s2[c]) * c2[c]) >> 8;
            const int32_t sample = static_cast<int32_t>(
                std::clamp<int64_t>(predicted + static_cast<int64_t>(signedNibble) * delta[c], -32768, 32767));
            Put16(sample);
            s2[c] = s1[c];
            s1[c] = sample;
            // Bounded, so a hostile block cannot overflow it; real streams stay far below.
            const int64_t next = (static_cast<int64_t>(kMsAdaptation[nibble]) * delta[c]) >> 8;
            // With delta 100, nibble 8 means -8: the sample is the prediction less 800, and delta
            // becomes 768 * 100 / 256 = 300. The floor of 16 keeps the step from shrinking to 0,
            // where it would stay.
            delta[c] = static_cast<int32_t>(std::clamp<int64_t>(next, 16, 1 << 24));
            c = (c + 1) % ch;
        }
    }
    return true;
}
