/*
 * Checks the fields of a frame header and works out from them the frame's length in bytes and in
 * samples. DecodeMpegHeader tests the bits first, then looks up the rates in the tables, and
 * ReadMpegHeader feeds it four bytes from memory. IsMpegSyncHeader makes the same test without
 * building a record, for a quick look at a position.
 */
#include "audio/mpeg_header.h"

namespace {

// [version - 1][layer - 1][index]; MPEG-2.5 uses MPEG-2's lower-sampling-frequency rates.
constexpr int32_t kBitRates[3][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

constexpr int32_t kSampleRates[3][4] = {
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
};

}  // namespace

bool IsValidMpegHeader(uint32_t header)
{
    const uint32_t bitRateIndex = (header >> 12) & 0xF;
    return (header & 0xFFE00000u) == 0xFFE00000u && ((header >> 17) & 3) != 0 && bitRateIndex != 15 &&
           bitRateIndex != 0 && ((header >> 10) & 3) != 3;
}

bool IsMpegSyncHeader(const uint8_t* bytes)
{
    const uint32_t bitRateIndex = bytes[2] >> 4;
    return bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0 && bitRateIndex != 15 &&
           bitRateIndex != 0 && ((bytes[2] >> 2) & 3) != 3;
}

bool DecodeMpegHeader(uint32_t header, MpegFrameHeader* record)
{
    // The validity test has to precede the lookups: layer bits of 0 would give layer 4, an index
    // past the end of kBitRates.
    if (!IsValidMpegHeader(header) || record == nullptr)
        return false;
    const int32_t version = (header & (1u << 20)) == 0 ? 3 : 2 - static_cast<int32_t>((header >> 19) & 1);
    const int32_t layer = 4 - static_cast<int32_t>((header >> 17) & 3);
    const int32_t bitRate = kBitRates[version - 1][layer - 1][(header >> 12) & 0xF];
    const int32_t sampleRate = kSampleRates[version - 1][(header >> 10) & 3];
    if (bitRate == 0 || sampleRate == 0)
        return false;
    const int32_t padding = static_cast<int32_t>((header >> 9) & 1);
    MpegFrameHeader h;
    h.version = version;
    h.layer = layer;
    h.channels = ((header >> 6) & 3) == 3 ? 1 : 2;
    h.sampleRate = sampleRate;
    h.bitRate = bitRate;
    if (layer == 1) {
        h.frameLength = (12000 * bitRate / sampleRate + padding) * 4;
        h.samplesPerFrame = 384;
    } else if (layer == 3 && version != 1) {
        h.frameLength = 72000 * bitRate / sampleRate + padding;
        h.samplesPerFrame = 576;
    } else {
        // For 0xFFFB9064, MPEG-1 layer III at 128 kbit/s and 44100 Hz without padding, this is
        // 18432000 / 44100 = 417 bytes.
        h.frameLength = 144000 * bitRate / sampleRate + padding;
        h.samplesPerFrame = 1152;
    }
    *record = h;
    return true;
}

bool ReadMpegHeader(const uint8_t* bytes, MpegFrameHeader* record)
{
    const uint32_t header = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    return DecodeMpegHeader(header, record);
}
