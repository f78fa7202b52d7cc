// A settings record for script runs that have no "_set.bin": the table sizes a test, benchmark or
// fuzz target asks for, every other field at the value of a plain package.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine_settings.h"
#include "graphics/graphics.h"
#include "core/memory_stream.h"

namespace testsupport {

struct ScriptTableSizes {
    uint32_t maxObjects = 8;
    uint32_t maxDecoSprites = 4;
    bool objectsOnDemand = false;
    uint32_t localVariables = 16;
    uint32_t windowedGlobalsBase = 0;
    uint32_t defaultTileAttribute = 0;
    uint32_t rmsSize = 0;
    bool systemFont = false;
    bool rotationEnabled = false;
    int32_t layoutWidth = 0;
    int32_t layoutHeight = 0;
    int32_t vmHeapWords = 4096;
    int32_t vmMaxObjectIds = 4096;
    bool rleDevice = false;
};

inline bool MakeScriptSettings(EngineSettings& settings, const ScriptTableSizes& sizes)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>(sizes.rotationEnabled ? 1 : 0), 0,
                              static_cast<uint8_t>(sizes.rleDevice ? 1 : 0), 0};
    const auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(8192);  // draw-list words
    u32(sizes.maxDecoSprites);
    u32(sizes.maxObjects);
    u32(40);
    b.push_back(0);
    u32(0);
    u32(sizes.defaultTileAttribute);
    b.insert(b.end(), {0, 0, 0, static_cast<uint8_t>(sizes.objectsOnDemand ? 1 : 0), 0});
    u32(sizes.localVariables);
    u32(sizes.windowedGlobalsBase);
    u32(sizes.rmsSize);
    u32(0);
    u32(0);
    // bar, system font, extra, 0, keep-alive, any key
    b.insert(b.end(), {0, static_cast<uint8_t>(sizes.systemFont ? 1 : 0), 0, 0, 0, 0});
    u32(static_cast<uint32_t>(sizes.layoutWidth));
    u32(static_cast<uint32_t>(sizes.layoutHeight));
    for (int i = 2; i < 5; ++i)
        u32(0);
    u32(static_cast<uint32_t>(sizes.vmHeapWords));
    u32(static_cast<uint32_t>(sizes.vmMaxObjectIds));
    b.push_back(0);
    MemoryStream stream(b.data(), static_cast<int>(b.size()), false);
    return settings.Parse(stream, PackScreenRgb);
}

}  // namespace testsupport
