// The key layout file: any bytes, any layout number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/key_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::array<int, kKeyTableSize> table{};
    const uint8_t layout = data[0];
    ParseKeyMapLayout(std::span<const uint8_t>(data + 1, size - 1), layout, table);
    RotateKeyDirections(table, 1 + (layout & 1));
    return 0;
}
