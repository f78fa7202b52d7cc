// MPEG frame headers and the frame-sync searches over bytes in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/mpeg_header.h"
#include "audio/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MpegFrameHeader h;
    for (size_t i = 0; i + 4 <= size && i < 64; ++i)
        (void)ReadMpegHeader(data + i, &h);
    CMemoryReader reader(std::vector<uint8_t>(data, data + size));
    int64_t at = reader.FindFrameSync();
    // Walk the frames the way the file scan does: header, then the next sync behind it.
    for (int steps = 0; at != kNoPosition && steps < 64; ++steps) {
        uint8_t bytes[4];
        uint32_t got = 0;
        reader.Read(bytes, 4, &got);
        if (got == 4 && ReadMpegHeader(bytes, &h)) {
            reader.Seek(at + 1, kSeekBegin);
            at = reader.FindMatchingFrameSync(h.version, h.layer);
        } else {
            reader.Seek(at + 1, kSeekBegin);
            at = reader.FindFrameSync();
        }
    }
    return 0;
}
