// The 32-bit header of an MPEG audio frame (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III).
#pragma once

#include <cstdint>

struct MpegFrameHeader {
    int32_t version = 0;          // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int32_t layer = 0;            // 1..3
    int32_t channels = 0;         // 1 for single channel, else 2
    int32_t sampleRate = 0;       // Hz
    int32_t bitRate = 0;          // kbit/s
    int32_t frameLength = 0;      // bytes, padding included
    int32_t samplesPerFrame = 0;  // 384, 1152 or 576
};

bool IsValidMpegHeader(uint32_t header);
// The same test on the first three bytes of a frame.
bool IsMpegSyncHeader(const uint8_t* bytes);
// True and the record filled when the header is valid; otherwise the record is untouched.
bool DecodeMpegHeader(uint32_t header, MpegFrameHeader* record);
// Four bytes, the first the most significant.
bool ReadMpegHeader(const uint8_t* bytes, MpegFrameHeader* record);
// Version and layer as the sync search reads them from a header's second byte.
inline int32_t MpegVersionOf(uint8_t second)
{
    return (second & 0x10) == 0 ? 3 : 2 - ((second >> 3) & 1);
}
inline int32_t MpegLayerOf(uint8_t second)
{
    return 4 - ((second >> 1) & 3);
}
