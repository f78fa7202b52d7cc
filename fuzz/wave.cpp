// A WAVE file parsed from memory and its data converted to PCM, pulled in output blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/wave_converter.h"
#include "audio/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    CMemoryReader reader(std::vector<uint8_t>(data, data + size));
    WaveFileInfo info;
    if (!ParseWaveFile(reader, info))
        return 0;
    CWaveConverter converter;
    if (!converter.Open(info.format))
        return 0;
    std::vector<uint8_t> source(4096);
    std::vector<uint8_t> block(2048);
    uint32_t consumed = 0;
    while (consumed < info.dataSize) {
        uint32_t got = 0;
        const uint32_t want = std::min<uint32_t>(4096, info.dataSize - consumed);
        if (!reader.Read(source.data(), want, &got) || got == 0)
            break;
        consumed += got;
        if (!converter.Push(source.data(), got))
            return 0;
        while (converter.Pull(block.data(), static_cast<uint32_t>(block.size())) > 0) {
        }
    }
    converter.Finish();
    while (converter.Pull(block.data(), static_cast<uint32_t>(block.size())) > 0) {
    }
    return 0;
}
