// The sample bytes of a WAVE file: what its "data" chunk holds (cut at the end of the file), or
// nothing without one. Captures of the headless device are compared through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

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
