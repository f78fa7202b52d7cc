/*
 * Checks CWaveConverter by opening it with a format, pushing encoded bytes and comparing the
 * samples pulled out with expected values. Format builds the description handed to Open, and
 * PullAll drains whatever a Push has made ready, so a decoding test runs Open, then Push, then
 * PullAll. The IMA test takes its expected output from a small encoder that tracks the decoder's
 * state, while the others compare against constants. Unusable formats must fail at Open, and
 * malformed blocks at Push.
 */
#include "audio/wave_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The sample rate and byte rate stay at 8000 whatever the arguments are, so the tests vary only
// the tag, the layout and the codec bytes in extra.
WaveSourceFormat Format(uint16_t tag, int channels, int bits, int blockAlign, std::vector<uint8_t> extra = {})
{
    WaveSourceFormat f;
    f.formatTag = tag;
    f.channels = static_cast<uint16_t>(channels);
    f.samplesPerSec = 8000;
    f.avgBytesPerSec = 8000;
    f.blockAlign = static_cast<uint16_t>(blockAlign);
    f.bitsPerSample = static_cast<uint16_t>(bits);
    f.extra = std::move(extra);
    return f;
}

// Pulls until the converter returns 0, so it takes what is ready now and can be called again after
// the next Push. The bytes are joined before samples are formed, low byte first, so a room that
// splits a frame does no harm.
std::vector<int16_t> PullAll(CWaveConverter& c, uint32_t room = 4096)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(room);
    uint32_t n;
    while ((n = c.Pull(chunk.data(), room)) > 0)
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return out;
}

// A plain IMA ADPCM encoder; the decoder must follow the state the encoder tracked.
struct ImaEncoder {
    static constexpr int kSteps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    int predictor = 0;
    int index = 0;
    // Turns the difference from the predictor into a sign bit and three magnitude bits worth step,
    // step/2 and step/4. With step 7, predictor 0 and sample 10, the 7 fits and leaves 3, then the
    // 3 fits and leaves 0, so the nibble is 6. The rebuilt change is 0 + 3 + 7 = 10, and index
    // rises by 6.
    int Encode(int sample, std::vector<int16_t>& decoded)
    {
        const int step = kSteps[index];
        int diff = sample - predictor;
        int nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        int s = step;
        if (diff >= s) { nibble |= 4; diff -= s; }
        s >>= 1;
        if (diff >= s) { nibble |= 2; diff -= s; }
        s >>= 1;
        if (diff >= s) nibble |= 1;
        // The change is rebuilt from the nibble and the step, as a decoder must do it, and not
        // taken from diff. Rounding losses therefore end up in predictor, and the two sides stay
        // equal.
        int d = step >> 3;
        if (nibble & 1) d += step >> 2;
        if (nibble & 2) d += step >> 1;
        if (nibble & 4) d += step;
        predictor = std::clamp((nibble & 8) ? predictor - d : predictor + d, -32768, 32767);
        // Magnitudes 0 to 3 shrink the step and 4 to 7 enlarge it. The clamp keeps index within
        // the 89 entries of kSteps.
        static const int kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index = std::clamp(index + kIndex[nibble & 7], 0, 88);
        decoded.push_back(static_cast<int16_t>(predictor));
        return nibble;
    }
};

TEST(WaveConverterTest, G711)
{
    EXPECT_EQ(CWaveConverter::MuLawToLinear(0xFF), 0);
    EXPECT_EQ(CWaveConverter::MuLawToLinear(0x00), -32124);
    EXPECT_EQ(CWaveConverter::MuLawToLinear(0x80), 32124);
    EXPECT_EQ(CWaveConverter::ALawToLinear(0xD5), 8);
    EXPECT_EQ(CWaveConverter::ALawToLinear(0x55), -8);
    EXPECT_EQ(CWaveConverter::ALawToLinear(0xAA), 32256);
    EXPECT_EQ(CWaveConverter::ALawToLinear(0x2A), -32256);
    CWaveConverter c;
    ASSERT_TRUE(c.Open(Format(kWaveTagMuLaw, 2, 8, 2)));
    // At two bytes a frame, five bytes make two whole frames and leave 0x11 over, so just four
    // samples come out before Finish.
    const uint8_t in[] = {0xFF, 0x00, 0x80, 0x7F, 0x11};
    ASSERT_TRUE(c.Push(in, sizeof in));
    EXPECT_EQ(PullAll(c), (std::vector<int16_t>{0, -32124, 32124, 0}));
    ASSERT_TRUE(c.Push(nullptr, 0));
    EXPECT_TRUE(c.Finish());
    EXPECT_EQ(c.Pending(), 0u) << "half a frame is dropped";
}

TEST(WaveConverterTest, ImaFollowsTheEncoder)
{
    for (int channels : {1, 2}) {
        const int blockAlign = 4 * channels + 4 * channels * 16;  // 129 frames a block
        const int perBlock = (blockAlign - 4 * channels) * 2 / channels + 1;
        // Each block starts from an exact sample and the step index the encoder had reached.
        std::vector<uint8_t> stream;
        std::vector<std::vector<int16_t>> decoded(2);
        ImaEncoder again[2];
        for (int b = 0; b < 3; ++b) {
            std::vector<std::vector<int>> nibbles(2);
            std::vector<uint8_t> header;
            for (int c = 0; c < channels; ++c) {
                const int x0 = static_cast<int>(12000 * std::sin((b * perBlock) * (0.05 + 0.03 * c)));
                // Only the predictor is set to the exact sample. The index runs on from the
                // previous block, so the header has to carry it.
                again[c].predictor = x0;
                decoded[c].push_back(static_cast<int16_t>(x0));
                header.push_back(static_cast<uint8_t>(x0));
                header.push_back(static_cast<uint8_t>(x0 >> 8));
                header.push_back(static_cast<uint8_t>(again[c].index));
                header.push_back(0);
                for (int i = 1; i < perBlock; ++i) {
                    const int x = static_cast<int>(12000 * std::sin((b * perBlock + i) * (0.05 + 0.03 * c)));
                    nibbles[c].push_back(again[c].Encode(x, decoded[c]));
                }
            }
            stream.insert(stream.end(), header.begin(), header.end());
            // After the headers the channels alternate in groups of 4 bytes, which is 8 nibbles,
            // with the earlier sample in the low nibble. The 128 samples after the header make 16
            // groups per channel.
            for (int g = 0; g < (perBlock - 1) / 8; ++g)
                for (int c = 0; c < channels; ++c)
                    for (int k = 0; k < 8; k += 2)
                        stream.push_back(static_cast<uint8_t>(nibbles[c][static_cast<size_t>(g * 8 + k)] |
                                                              nibbles[c][static_cast<size_t>(g * 8 + k + 1)] << 4));
        }
        std::vector<int16_t> expected;
        for (size_t i = 0; i < decoded[0].size(); ++i)
            for (int c = 0; c < channels; ++c)
                expected.push_back(decoded[static_cast<size_t>(c)][i]);

        CWaveConverter conv;
        ASSERT_TRUE(conv.Open(Format(kWaveTagImaAdpcm, channels, 4, blockAlign,
                                     {static_cast<uint8_t>(perBlock), static_cast<uint8_t>(perBlock >> 8)})));
        // Fed in odd pieces and pulled into small rooms: nothing is lost between blocks.
        std::vector<int16_t> got;
        // Pieces of 37 bytes do not line up with the 68-byte mono or 136-byte stereo blocks, so
        // blocks are completed across pushes. A room of 10 bytes holds two and a half stereo
        // frames.
        for (size_t at = 0; at < stream.size(); at += 37) {
            ASSERT_TRUE(conv.Push(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(37, stream.size() - at))));
            auto part = PullAll(conv, 10);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected) << channels;
    }
}

TEST(WaveConverterTest, MsAdpcmBlock)
{
    // Seven standard coefficient pairs; predictor 0 is (256, 0).
    const int16_t pairs[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    // Samples per block is left at 0, which Open accepts here. The coefficient count 7 follows,
    // then 4 bytes for each pair.
    std::vector<uint8_t> extra = {0, 0, 7, 0};
    for (int16_t v : pairs) {
        extra.push_back(static_cast<uint8_t>(v));
        extra.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    CWaveConverter c;
    ASSERT_TRUE(c.Open(Format(kWaveTagMsAdpcm, 1, 4, 8, extra)));
    // predictor 0, delta 16, sample1 100, sample2 50, then nibbles 1 and 2.
    const uint8_t block[8] = {0, 16, 0, 100, 0, 50, 0, 0x12};
    ASSERT_TRUE(c.Push(block, 8));
    // The older sample comes out first, so 50 precedes 100. With the pair (256, 0) the prediction
    // is simply the last sample: the high nibble gives 100 + 1 * 16 = 116 and the low nibble 116 +
    // 2 * 16 = 148, because delta does not drop below 16.
    EXPECT_EQ(PullAll(c), (std::vector<int16_t>{50, 100, 116, 148}));
    const uint8_t bad[8] = {7, 16, 0, 100, 0, 50, 0, 0x12};
    EXPECT_FALSE(c.Push(bad, 8)) << "predictor index beyond the count";
}

TEST(WaveConverterTest, RefusedParameters)
{
    std::vector<uint8_t> sixCoefficients = {0, 0, 6, 0};
    sixCoefficients.resize(4 + 24, 0);
    std::vector<uint8_t> shortExtra = {0, 0, 7, 0, 1, 2};
    // A mono IMA block of 4 bytes is all header. One of 256 bytes holds (256 - 4) * 2 + 1 = 505
    // samples, not 16. For MS ADPCM, six pairs are too few, and shortExtra announces seven pairs
    // but carries two bytes of them.
    const WaveSourceFormat refused[] = {
        Format(kWaveTagImaAdpcm, 1, 3, 256),
        Format(kWaveTagImaAdpcm, 1, 4, 4),
        Format(kWaveTagImaAdpcm, 1, 4, 256, {0x10, 0}),  // wrong samples per block
        Format(kWaveTagMsAdpcm, 1, 4, 256, sixCoefficients),
        Format(kWaveTagMsAdpcm, 1, 4, 256, shortExtra),
        Format(kWaveTagMsAdpcm, 1, 4, 256),
        Format(0x55, 2, 16, 4),
        Format(kWaveTagPcm, 2, 16, 2),
        Format(kWaveTagPcm, 0, 16, 2),
        Format(kWaveTagPcm, 3, 16, 6),
        Format(kWaveTagPcm, 1, 12, 2),
        Format(kWaveTagALaw, 1, 16, 2),
    };
    for (const WaveSourceFormat& f : refused) {
        CWaveConverter c;
        EXPECT_FALSE(c.Open(f)) << f.formatTag << " " << f.channels << " " << f.bitsPerSample << " " << f.blockAlign;
    }
    CWaveConverter c;
    // The extra bytes are 505, low byte first, which matches the block size. The same converter is
    // then opened again with other formats, with no close in between.
    EXPECT_TRUE(c.Open(Format(kWaveTagImaAdpcm, 1, 4, 256, {0xF9, 0x01})));
    EXPECT_TRUE(c.Open(Format(kWaveTagPcm, 2, 24, 6)));
    EXPECT_EQ(c.OutputBits(), 24);
    const uint8_t badIndex[8] = {0, 0, 89, 0, 0, 0, 0, 0};
    // Open takes this format without extra bytes, so the failure that follows comes from the
    // block. The last valid step index is 88.
    ASSERT_TRUE(c.Open(Format(kWaveTagImaAdpcm, 1, 4, 8)));
    EXPECT_FALSE(c.Push(badIndex, 8)) << "a step index beyond the table is a bad block";
}

}  // namespace
