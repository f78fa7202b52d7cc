// The reference decode of the MPEG audio tests and benchmarks: libmad alone over bytes in memory,
// each sample rounded to 16 bits.
#pragma once

#include <mad.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline int16_t MadRound16(mad_fixed_t s)
{
    s += 1 << (MAD_F_FRACBITS - 16);
    s = std::clamp<mad_fixed_t>(s, -MAD_F_ONE, MAD_F_ONE - 1);
    return static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
}

// The frame's samples, channels interleaved, into out (room for pcm.length * pcm.channels).
inline void MadInterleave16(const mad_pcm& pcm, int16_t* out)
{
    for (unsigned i = 0; i < pcm.length; ++i)
        for (unsigned c = 0; c < pcm.channels; ++c)
            *out++ = MadRound16(pcm.samples[c][i]);
}

// Hands the PCM of every frame of data to sink, stepping over recoverable errors. The bytes must
// end in libmad's guard (MAD_BUFFER_GUARD zeros) for the last frame to decode.
template <typename Sink>
void MadDecodeFrames(const uint8_t* data, size_t size, Sink&& sink)
{
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data, size);
    while (true) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error))
                continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        sink(static_cast<const mad_pcm&>(synth.pcm));
    }
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
}

// The whole of data (the guard is added here) as 16-bit little-endian samples, channels
// interleaved.
inline std::vector<uint8_t> BareLibmad(std::vector<uint8_t> data)
{
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    std::vector<uint8_t> out;
    int16_t samples[1152 * 2];
    MadDecodeFrames(data.data(), data.size(), [&](const mad_pcm& pcm) {
        MadInterleave16(pcm, samples);
        for (unsigned k = 0; k < pcm.length * pcm.channels; ++k) {
            const uint16_t v = static_cast<uint16_t>(samples[k]);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    });
    return out;
}

}  // namespace testsupport
