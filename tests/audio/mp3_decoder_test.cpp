/*
 * Checks the MP3 decoder from the outside in. Whole fixture files go through CMp3Codec by way of
 * ThroughCodec, and the PCM must equal a reference made with libmad alone. Hand-made silent frames
 * then go into CMp3Decoder one call at a time, where return code, bytes consumed, bytes produced
 * and pending samples can be worked out in advance. The arithmetic underneath (rounding, clipping,
 * byte layout, equalizer gains) is tested on chosen numbers. Tests that decode a buffer to its end
 * first append kGuard zero bytes, because libmad looks beyond the frame it decodes.
 */
#include "audio/mp3_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/mpeg_header.h"
#include "tests/support/libmad_reference.h"

namespace {

using testsupport::BareLibmad;

constexpr uint32_t kGuard = 8;  // libmad reads this far past the last frame

std::vector<uint8_t> ReadFixture(const std::string& name)
{
    // A file that cannot be opened gives an empty vector and no error, so the fixture test asserts
    // a minimum size before it compares anything.
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// MPEG-1 layer III frames (128 kbit/s, 44100 Hz, joint stereo, no CRC) with zero side
// information and main data: they decode to silence.
std::vector<uint8_t> SilentFrames(int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        // The length follows from the header: 144 * 128000 / 44100 = 417.96, cut to 417 because
        // the padding bit is clear. The offsets 417 and 834 in the tests below are therefore frame
        // starts.
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x64;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The codec driven the way the player's decode loop drives it: output blocks of room bytes,
// a resync to the next matching header when the bytes at hand are no header, one byte on over a
// decoder error.
std::vector<uint8_t> ThroughCodec(std::vector<uint8_t> data, uint32_t room)
{
    // The first header fixes version, layer and sample rate for the whole run; the resync below
    // accepts no header that differs in these.
    MpegFrameHeader format;
    EXPECT_TRUE(ReadMpegHeader(data.data(), &format));
    const uint32_t length = static_cast<uint32_t>(data.size() + kGuard);
    data.resize(length, 0);
    CMp3Codec codec;
    codec.Open();
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(room);
    uint32_t used = 0;
    bool full = false;
    // The bound turns a decoder that makes no progress into a failed comparison instead of a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        // No header check while samples are pending, because that call passes no input. The min
        // keeps the four bytes looked at inside the buffer once used comes near its end.
        if (!full && !IsMpegSyncHeader(data.data() + std::min(used, length - 4))) {
            MpegFrameHeader h;
            while (used + 4 <= length && !(ReadMpegHeader(data.data() + used, &h) && h.version == format.version &&
                                           h.layer == format.layer && h.sampleRate == format.sampleRate))
                ++used;
            // The search ran out of bytes without finding a matching header, so the stream is
            // finished.
            if (used + 4 > length)
                break;
        }
        uint32_t produced = 0, consumed = 0;
        // After a full block the next call gets 0 input bytes and drains pending samples; the next
        // frame is offered once those are out.
        const int r = codec.Decode(data.data() + used, full ? 0 : length - used, block.data(), room, &produced,
                                   &consumed, 16, false);
        // Output is kept before the result is looked at, so bytes produced alongside any result
        // code still count.
        out.insert(out.end(), block.begin(), block.begin() + produced);
        if (r == 0 || r == 2) {
            full = r == 2;
            // A full block also advances the input: the frame has been consumed although part of
            // its samples is still pending.
            used += consumed;
        } else if (r == -1) {
            ++used;
        } else if (r == -2) {
            // This error needs a fresh decoder state before going on; for -1 the state is kept.
            codec.Reset();
            ++used;
        } else {
            break;
        }
    }
    return out;
}

TEST(Mp3DecoderTest, EveryFixtureDecodesAsBareLibmadDoes)
{
    const char* fixtures[] = {"cbr128_44100_stereo.mp3", "vbr_44100_stereo.mp3", "mpeg2_22050_mono.mp3",
                              "mpeg25_8000_mono.mp3", "layer2_44100_stereo.mp2"};
    for (const char* name : fixtures) {
        const auto file = ReadFixture(name);
        ASSERT_GT(file.size(), 1000u) << name;
        const auto reference = BareLibmad(file);
        ASSERT_GT(reference.size(), 10000u) << name;
        // Rooms smaller and larger than a frame.
        for (uint32_t room : {16384u, 2048u, 1000u}) {
            // An MPEG-1 stereo frame at 16 bits is 1152 * 4 = 4608 bytes, so 16384 takes it whole
            // while 2048 and 1000 split it over several calls. The joined output must not depend
            // on the split.
            const auto decoded = ThroughCodec(file, room);
            EXPECT_EQ(decoded.size(), reference.size()) << name << " room " << room;
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole decoded
            // files.
            EXPECT_TRUE(decoded == reference) << name << " room " << room;
        }
    }
}

TEST(Mp3DecoderTest, AFrameLargerThanTheRoomWaitsForTheNextCall)
{
    auto data = SilentFrames(3);
    data.resize(data.size() + kGuard, 0);
    CMp3Decoder* d = CMp3Decoder::Create();
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> out(8192, 0xAA);
    // The odd start values show that the call sets both counts itself.
    uint32_t consumed = 99, produced = 99;
    EXPECT_EQ(d->DecodeFrame(data.data(), static_cast<uint32_t>(data.size()), out.data(), 2048, &consumed, &produced,
                             16, false),
              CMp3Decoder::kOutputFull);
    EXPECT_EQ(produced, 2048u);
    EXPECT_EQ(consumed, 417u);
    // 2048 bytes hold 512 stereo samples of 4 bytes, which leaves 1152 - 512 = 640 pending.
    // Pending counts samples per channel, not bytes.
    EXPECT_EQ(d->Pending(), 640);
    EXPECT_EQ(out[2048], 0xAA) << "nothing past the room";

    // 0 input bytes: the pending samples only; 1000 bytes of room take 250 of them.
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, out.data(), 1000, &consumed, &produced, 16, false), CMp3Decoder::kOutputFull);
    EXPECT_EQ(produced, 1000u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(d->Pending(), 390);
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, out.data(), 8192, &consumed, &produced, 16, false), CMp3Decoder::kDone);
    EXPECT_EQ(produced, 390u * 4);
    EXPECT_EQ(d->Pending(), 0);

    // Pending samples first, then the next frame behind them.
    EXPECT_EQ(d->DecodeFrame(data.data() + 417, static_cast<uint32_t>(data.size() - 417), out.data(), 4000, &consumed,
                             &produced, 16, false),
              CMp3Decoder::kOutputFull);
    // 4000 bytes are 1000 samples of the second frame, so 152 stay pending for the next call.
    EXPECT_EQ(produced, 4000u);
    EXPECT_EQ(d->DecodeFrame(data.data() + 834, static_cast<uint32_t>(data.size() - 834), out.data(), 8192,
                             &consumed, &produced, 16, false),
              CMp3Decoder::kDone);
    // The 152 left-over samples come first, then the whole third frame: 608 + 4608 = 5216 bytes,
    // which fits the room of 8192, so the result is kDone.
    EXPECT_EQ(produced, (1152u - 1000u) * 4 + 1152u * 4);
    EXPECT_EQ(consumed, 417u);
    CMp3Decoder::Destroy(d);
}

TEST(Mp3DecoderTest, ResultsForShortJunkAndBadWidths)
{
    auto data = SilentFrames(2);
    data.resize(data.size() + kGuard, 0);
    CMp3Decoder* d = CMp3Decoder::Create();
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> out(8192, 0xAA);
    uint32_t consumed = 0, produced = 0;
    // 100 bytes hold the header but not the 417-byte frame it announces, so the decoder asks for
    // more instead of reporting an error.
    EXPECT_EQ(d->DecodeFrame(data.data(), 100, out.data(), 8192, &consumed, &produced, 16, false),
              CMp3Decoder::kNeedInput);
    const uint8_t junk[600] = {1, 2, 3};
    EXPECT_EQ(d->DecodeFrame(junk, sizeof junk, out.data(), 8192, &consumed, &produced, 16, false),
              CMp3Decoder::kRecoverable);
    // A sample of no bytes is refused before anything happens.
    for (int bits : {0, 4, 7, -8}) {
        EXPECT_EQ(d->DecodeFrame(data.data(), static_cast<uint32_t>(data.size()), out.data(), 8192, &consumed,
                                 &produced, bits, false),
                  CMp3Decoder::kFailed)
            << bits;
        // Nothing written and nothing counted: the same first frame still decodes in the 12-bit
        // call below.
        EXPECT_EQ(produced, 0u);
        EXPECT_EQ(out[0], 0xAA);
    }
    // Another width advances the output without writing it.
    EXPECT_EQ(d->DecodeFrame(data.data(), static_cast<uint32_t>(data.size()), out.data(), 8192, &consumed, &produced,
                             12, false),
              CMp3Decoder::kDone);
    // Both channels are counted together: 12 * 2 / 8 = 3 bytes per sample pair. Rounding each
    // channel down to whole bytes first would give 2.
    EXPECT_EQ(produced, 1152u * 3);
    EXPECT_EQ(out[0], 0xAA);
    // 8 bits: silence is 128.
    EXPECT_EQ(d->DecodeFrame(data.data() + 417, static_cast<uint32_t>(data.size() - 417), out.data(), 8192, &consumed,
                             &produced, 8, false),
              CMp3Decoder::kDone);
    EXPECT_EQ(produced, 2304u);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[2303], 128);
    CMp3Decoder::Destroy(d);
}

TEST(Mp3DecoderTest, RoundAndClip)
{
    struct Case {
        int width;
        int32_t sample, expected;
    };
    // Full scale is 1 << 28. A width of 16 drops 13 bits, so half a step is 1 << 12: 4096 + 4096 =
    // 8192, shifted by 13, gives 1, while 4095 + 4096 falls one short and gives 0. A width of 24
    // drops 5 bits: 100 + 16 = 116, shifted by 5, gives 3.
    const Case cases[] = {
        {16, (1 << 28) - 1, 32767},  // the rounding term is clamped away before the shift
        {16, -(1 << 28), -32768},
        {16, 0, 0},
        {16, 1 << 12, 1},
        {16, (1 << 12) - 1, 0},
        {16, 0x7FFFFFFF, 32767},
        {16, -0x7FFFFFFF - 1, -32768},
        {8, 1 << 20, 1},
        {8, (1 << 28) - 1, 127},
        {24, 100, 3},
        {24, (1 << 28) - 1, (1 << 23) - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMp3Decoder::RoundSample(c.width, c.sample), c.expected) << c.width << " " << c.sample;
    // The range is lopsided as in two's complement: the top is one below 1 << 28, the bottom is
    // exactly -(1 << 28).
    EXPECT_EQ(CMp3Decoder::ClipSample(1 << 29), (1 << 28) - 1);
    EXPECT_EQ(CMp3Decoder::ClipSample(-(1 << 29)), -(1 << 28));
    EXPECT_EQ(CMp3Decoder::ClipSample(5), 5);
}

TEST(Mp3DecoderTest, WritePcmWidths)
{
    const int32_t left[2] = {(1 << 28) - 1, -(1 << 28)};
    const int32_t right[2] = {0, 1 << 20};
    uint8_t out[32];
    struct Case {
        int bits;
        uint32_t advanced;
        std::vector<uint8_t> bytes;
    };
    // Bytes are interleaved left then right, low byte first. The last sample, 1 << 20, becomes 1
    // at 8 bits and is stored as 129, because 8-bit PCM is offset by 128; at 16 bits it is 0x0080
    // and at 24 bits 0x008000. The 32-bit layout is the 24-bit value above a zero low byte.
    const Case cases[] = {
        {8, 4, {255, 128, 0, 129}},
        {16, 8, {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00}},
        {24, 12, {0xFF, 0xFF, 0x7F, 0, 0, 0, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00}},
        {32, 16, {0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0, 0x00, 0x80, 0x00}},
    };
    for (const Case& c : cases) {
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(CMp3Decoder::WritePcm(out, 2, left, right, c.bits), c.advanced) << c.bits;
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.advanced), c.bytes) << c.bits;
    }
    std::memset(out, 0xAA, sizeof out);
    // Without a right channel the output is mono: 2 samples of 2 bytes, and the fifth byte stays
    // untouched.
    EXPECT_EQ(CMp3Decoder::WritePcm(out, 2, left, nullptr, 16), 4u);
    EXPECT_EQ(out[4], 0xAA);
    std::memset(out, 0xAA, sizeof out);
    // Here the width is cut to whole bytes per channel: 20 / 8 = 2, times 2 channels and 2
    // samples, gives 8.
    EXPECT_EQ(CMp3Decoder::WritePcm(out, 2, left, right, 20), 8u) << "advanced, not written";
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Mp3DecoderTest, Equalizer)
{
    // 31 is the neutral setting. Lower numbers boost and higher ones cut, with 31 steps on one
    // side and 32 on the other.
    EXPECT_EQ(EqSettingToDb(31), 0.0);
    EXPECT_DOUBLE_EQ(EqSettingToDb(0), 20.0);
    EXPECT_DOUBLE_EQ(EqSettingToDb(63), -20.0);
    EXPECT_EQ(DbToGain(0.0), 1 << 28);
    // The cap keeps the gain inside int32_t: 18 dB is a factor of about 7.94, and a factor of 8
    // times 1 << 28 would already be 1 << 31.
    EXPECT_EQ(DbToGain(40.0), DbToGain(18.0));
    EXPECT_EQ(DbToGain(18.0), static_cast<int32_t>(std::pow(10.0, 0.9) * 268435456.0 + 0.5));

    CMp3Codec codec;
    int32_t settings[kEqualizerWords];
    // The codec keeps settings of its own before any decoder exists; word 0 is the switch, the
    // others are levels.
    codec.GetEqualizer(settings);
    EXPECT_EQ(settings[0], 0) << "off by default";
    for (int i = 1; i < kEqualizerWords; ++i)
        EXPECT_EQ(settings[i], 31);
    codec.Open();
    ASSERT_TRUE(codec.HasDecoder());
    EXPECT_FALSE(codec.Decoder()->EqualizerOn());
    for (int sb = 0; sb < 32; ++sb)
        EXPECT_EQ(codec.Decoder()->Gain(sb), 1 << 28);

    // Preamp +20 dB with band 0 at +20 dB asks for +40 and gets the cap; band 9 at -20 cancels.
    settings[0] = 1;
    settings[1] = 0;
    settings[2] = 0;
    settings[11] = 63;
    codec.SetEqualizerSettings(settings);
    EXPECT_TRUE(codec.Decoder()->EqualizerOn());
    EXPECT_EQ(codec.Decoder()->Gain(0), DbToGain(18.0));
    EXPECT_EQ(codec.Decoder()->Gain(31), 1 << 28);
    // Subband 1 hits the cap under either neighbouring setting: the preamp alone asks for +20 dB,
    // more than the 18 allowed.
    EXPECT_EQ(codec.Decoder()->Gain(1), DbToGain(18.0));

    // Decoding loud music at +18 dB stays defined (the product is formed in 64 bits).
    auto file = ReadFixture("cbr128_44100_stereo.mp3");
    file.resize(file.size() + kGuard, 0);
    std::vector<uint8_t> out(16384);
    uint32_t used = 0;
    int frames = 0;
    while (used + 4 < file.size() && frames < 100) {
        uint32_t produced = 0, consumed = 0;
        const int r = codec.Decode(file.data() + used, static_cast<uint32_t>(file.size() - used), out.data(),
                                   static_cast<uint32_t>(out.size()), &produced, &consumed, 16, false);
        if (r == 1)
            break;
        // A frame moves on by what it consumed; after an error the search steps one byte ahead.
        used += r == 0 ? consumed : 1;
        frames += r == 0;
    }
    // The samples are not compared here; the count shows that decoding carried on under the gain.
    EXPECT_GT(frames, 20);
}

TEST(Mp3DecoderTest, CodecWithoutADecoderProducesNothing)
{
    CMp3Codec codec;
    uint8_t in[4] = {0xFF, 0xFB, 0x90, 0x64};
    uint8_t out[16];
    uint32_t produced = 7, consumed = 7;
    // The result is 0, the same as for a decoded frame, so a caller has to look at the zero counts
    // to see that nothing moved.
    EXPECT_EQ(codec.Decode(in, 4, out, 16, &produced, &consumed, 16, false), 0);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(consumed, 0u);
    codec.Reset();
    EXPECT_FALSE(codec.HasDecoder()) << "reset re-creates only an existing decoder";
    codec.Open();
    codec.Reset();
    EXPECT_TRUE(codec.HasDecoder());
    codec.Close();
    EXPECT_FALSE(codec.HasDecoder());
}

}  // namespace
