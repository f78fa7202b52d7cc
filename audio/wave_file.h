// The RIFF WAVE layout of a file read through a CReader: the format, where the sample data
// lies and the length in samples. The player's WAVE source plays from what this finds.
#pragma once

#include <cstdint>

#include "audio/reader.h"
#include "audio/wave_converter.h"

struct WaveFileInfo {
    WaveSourceFormat format;
    int64_t dataStart = 0;   // file position of the first data byte
    uint32_t dataSize = 0;   // cut to the bytes the file holds
    uint32_t factSamples = 0;
    uint32_t lengthSamples = 0;
};

constexpr uint32_t kMaxWaveBlockAlign = 4096;

// False when the file is not a RIFF WAVE file, has no "fmt " or "data", a bad "fact", or a
// format the player cannot play (channels 1..2, rate 1000..192000, average bytes per second
// above 0, block align up to 4096, PCM with 8, 16, 24 or 32 bits and block align = channels x
// bits / 8). On success the reader is left at the data start.
bool ParseWaveFile(CReader& reader, WaveFileInfo& info);
