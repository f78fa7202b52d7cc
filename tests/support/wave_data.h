// WAVE files in tests: building them (little-endian words, RIFF chunks) and reading their samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// A RIFF chunk: id, size (the body's unless size is given, for lying headers), body.
inline void Chunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body, int64_t size = -1)
{
    v.insert(v.end(), id, id + 4);
    Put32(v, static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(body.size()) : size));
    v.insert(v.end(), body.begin(), body.end());
}

// The sample bytes of a WAVE file: what its "data" chunk holds (cut at the end of the file), or
// nothing without one. Captures of the headless device are compared through it.
inline std::vector<uint8_t> WaveData(const std::vector<uint8_t>& file)
{
    for (size_t i = 12; i + 8 <= file.size();) {
        const uint32_t size = file[i + 4] | file[i + 5] << 8 | file[i + 6] << 16 | static_cast<uint32_t>(file[i + 7]) << 24;
        if (std::memcmp(&file[i], "data", 4) == 0) {
            const size_t end = std::min<size_t>(file.size(), i + 8 + size);
            return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(i + 8),
                                        file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i += 8 + size;
    }
    return {};
}

}  // namespace testsupport
