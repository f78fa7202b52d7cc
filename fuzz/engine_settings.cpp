// The settings file "_set.bin": any bytes are read without a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory_stream.h"
#include "core/engine_settings.h"
#include "graphics/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    MemoryStream stream(bytes.data(), static_cast<int>(bytes.size()), false);
    EngineSettings settings;
    settings.Parse(stream, PackScreenRgb);
    (void)settings.GetFrameInterval();
    return 0;
}
