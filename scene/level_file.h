#pragma once

// The level data file "%s.bin": map size, tile size, cell format, the cells, and for the base
// layer an optional attribute byte per cell.

#include <cstdint>
#include <vector>

#include "scene/level_state.h"

class DataStream;

// Largest map accepted, in cells (4096 x 4096): u16 x u16 sizes would otherwise ask for gigabytes.
inline constexpr int64_t kMaxLevelCells = int64_t{1} << 24;

struct LevelFileHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    bool cellsAreBytes = false;
};

struct LevelCell {
    int32_t tile = 0;
    int32_t flip = 0;  // 1 mirrored left to right, 2 top to bottom, 3 both
};

inline LevelCell DecodeCell(uint32_t value, bool isByte)
{
    if (isByte)
        return {static_cast<int32_t>(value & 0x3F), static_cast<int32_t>((value >> 6) & 3)};
    return {static_cast<int32_t>(value & 0x3FFF), static_cast<int32_t>((value >> 14) & 3)};
}

// Reads one layer from the stream. attributes is given for the base layer only: it receives one
// byte per cell, zero when the file carries none. False when the header, the cells or the
// announced attributes are not all in the data, or the map is larger than kMaxLevelCells; the
// outputs are then unspecified.
bool ReadLevelLayer(DataStream& in, LevelFileHeader& header, LevelLayer& layer,
                    std::vector<int8_t>* attributes);
