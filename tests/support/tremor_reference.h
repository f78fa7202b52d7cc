// The reference decode of the Ogg Vorbis tests and benchmarks: Tremor's own file interface over
// bytes in memory, read with ov_read to the end.
#pragma once

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

struct MemorySource {
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

inline size_t MemoryRead(void* buffer, size_t size, size_t count, void* source)
{
    auto* s = static_cast<MemorySource*>(source);
    const size_t want = std::min(size * count, s->bytes->size() - s->position);
    std::memcpy(buffer, s->bytes->data() + s->position, want);
    s->position += want;
    return size ? want / size : 0;
}

// Without seek and tell Tremor reads the stream front to back, as a network stream arrives.
inline std::vector<uint8_t> BareTremor(const std::vector<uint8_t>& bytes, bool* ok = nullptr)
{
    std::vector<uint8_t> pcm;
    MemorySource source{&bytes};
    OggVorbis_File vf;
    const ov_callbacks callbacks{MemoryRead, nullptr, nullptr, nullptr};
    if (ok)
        *ok = false;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0)
        return pcm;
    char buffer[4096];
    int bitstream = 0;
    for (;;) {
        const long got = ov_read(&vf, buffer, sizeof buffer, &bitstream);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        pcm.insert(pcm.end(), buffer, buffer + got);
    }
    ov_clear(&vf);
    if (ok)
        *ok = true;
    return pcm;
}

}  // namespace testsupport
