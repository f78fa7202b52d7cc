// One decoder fed random spans of the input with output rooms of 0 to 4096 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/mp3_decoder.h"

// Runs one MP3 decoder over the stream behind the four steering bytes, call after call, and traps
// if a call reports more output than its room; each result code decides how far the read position
// moves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The first bytes steer: output room, bits per sample, half rate.
    const uint32_t room = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 4097;
    static const int kBits[] = {8, 16, 24, 32, 12, 0};
    const int bits = kBits[data[2] % 6];
    const bool halfRate = (data[3] & 1) != 0;
    std::vector<uint8_t> input(data + 4, data + size);
    // The zeros count towards length, so a four-byte input still gives the decoder eight bytes.
    input.resize(input.size() + 8, 0);
    std::vector<uint8_t> output(room);
    CMp3Decoder* decoder = CMp3Decoder::Create();
    if (!decoder)
        return 0;
    uint32_t used = 0;
    const uint32_t length = static_cast<uint32_t>(input.size());
    // The call cap ends the loop even when results consume nothing and used stands still.
    for (int calls = 0; calls < 2000 && used < length; ++calls) {
        uint32_t consumed = 0, produced = 0;
        const int r = decoder->DecodeFrame(input.data() + used, length - used, output.data(), room, &consumed,
                                           &produced, bits, halfRate);
        if (produced > room)
            __builtin_trap();
        // The room stays the same for the whole run, so with none another call could not drain the
        // output.
        if (r == CMp3Decoder::kOutputFull && room == 0)
            break;
        if (r == CMp3Decoder::kNeedInput || r == CMp3Decoder::kFailed)
            ++used;
        else if (r == CMp3Decoder::kRecoverable)
            ++used;
        else if (r == CMp3Decoder::kDone)
            used += std::max<uint32_t>(consumed, 1);
        else
            used += consumed;
    }
    CMp3Decoder::Destroy(decoder);
    return 0;
}
