#include "audio/mpeg_header.h"

#include <gtest/gtest.h>

namespace {

struct HeaderCase {
    uint8_t bytes[4];
    bool valid;
    MpegFrameHeader expected;
};

TEST(MpegHeaderTest, DecodesTheTableOfHeaders)
{
    const HeaderCase cases[] = {
        // MPEG-1 layer III, 128 kbit/s, 44100 Hz, joint stereo; then with padding.
        {{0xFF, 0xFB, 0x90, 0x64}, true, {1, 3, 2, 44100, 128, 417, 1152}},
        {{0xFF, 0xFB, 0x92, 0x64}, true, {1, 3, 2, 44100, 128, 418, 1152}},
        // MPEG-2 layer III, 24000 Hz, 64 kbit/s, single channel.
        {{0xFF, 0xF3, 0x84, 0xC0}, true, {2, 3, 1, 24000, 64, 192, 576}},
        // MPEG-2 layer II with the same rates.
        {{0xFF, 0xF5, 0x84, 0x00}, true, {2, 2, 2, 24000, 64, 384, 1152}},
        // MPEG-2.5 layer III, 8000 Hz, 16 kbit/s (MPEG-2's table).
        {{0xFF, 0xE3, 0x28, 0xC4}, true, {3, 3, 1, 8000, 16, 144, 576}},
        // The reserved version 01 reads as MPEG-2.5.
        {{0xFF, 0xEB, 0x28, 0xC4}, true, {3, 3, 1, 8000, 16, 144, 576}},
        // MPEG-1 layer I, 32 kbit/s, 32000 Hz, padded: (12000*32/32000 + 1) * 4.
        {{0xFF, 0xFF, 0x1A, 0x00}, true, {1, 1, 2, 32000, 32, 52, 384}},
        // MPEG-1 layer II, 192 kbit/s, 48000 Hz.
        {{0xFF, 0xFD, 0xA4, 0x00}, true, {1, 2, 2, 48000, 192, 576, 1152}},
        // Bit-rate index 0 (free format) and 15, sample-rate index 3, layer 0, no sync.
        {{0xFF, 0xFB, 0x00, 0x64}, false, {}},
        {{0xFF, 0xFB, 0xF0, 0x64}, false, {}},
        {{0xFF, 0xFB, 0x9C, 0x64}, false, {}},
        {{0xFF, 0xF9, 0x90, 0x64}, false, {}},
        {{0xFF, 0x1B, 0x90, 0x64}, false, {}},
        {{0xFE, 0xFB, 0x90, 0x64}, false, {}},
    };
    for (const HeaderCase& c : cases) {
        MpegFrameHeader h{-1, -1, -1, -1, -1, -1, -1};
        const uint32_t word = static_cast<uint32_t>(c.bytes[0]) << 24 | c.bytes[1] << 16 | c.bytes[2] << 8 | c.bytes[3];
        EXPECT_EQ(ReadMpegHeader(c.bytes, &h), c.valid) << std::hex << word;
        EXPECT_EQ(IsValidMpegHeader(word), c.valid) << std::hex << word;
        EXPECT_EQ(IsMpegSyncHeader(c.bytes), c.valid) << std::hex << word;
        const MpegFrameHeader& e = c.valid ? c.expected : MpegFrameHeader{-1, -1, -1, -1, -1, -1, -1};
        EXPECT_EQ(h.version, e.version) << std::hex << word;
        EXPECT_EQ(h.layer, e.layer) << std::hex << word;
        EXPECT_EQ(h.channels, e.channels) << std::hex << word;
        EXPECT_EQ(h.sampleRate, e.sampleRate) << std::hex << word;
        EXPECT_EQ(h.bitRate, e.bitRate) << std::hex << word;
        EXPECT_EQ(h.frameLength, e.frameLength) << std::hex << word;
        EXPECT_EQ(h.samplesPerFrame, e.samplesPerFrame) << std::hex << word;
    }
}

TEST(MpegHeaderTest, VersionAndLayerFromTheSecondByte)
{
    EXPECT_EQ(MpegVersionOf(0xFB), 1);
    EXPECT_EQ(MpegVersionOf(0xF3), 2);
    EXPECT_EQ(MpegVersionOf(0xE3), 3);
    EXPECT_EQ(MpegLayerOf(0xFB), 3);
    EXPECT_EQ(MpegLayerOf(0xFD), 2);
    EXPECT_EQ(MpegLayerOf(0xFF), 1);
}

}  // namespace
