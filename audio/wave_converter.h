// The WAVE source's conversion stream: source blocks of a WAVE file's format in, 16-bit PCM
// with the source's channels and rate out. Tags: 1 PCM (copied as it stands), 6 A-law, 7
// mu-law, 0x11 IMA ADPCM, 2 MS ADPCM. Output that does not fit the room asked for stays for the
// next pull, so a source block larger than an output block loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WaveSourceFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> extra;  // the bytes after cbSize
};

constexpr uint16_t kWaveTagPcm = 1;
constexpr uint16_t kWaveTagMsAdpcm = 2;
constexpr uint16_t kWaveTagALaw = 6;
constexpr uint16_t kWaveTagMuLaw = 7;
constexpr uint16_t kWaveTagImaAdpcm = 0x11;

class CWaveConverter {
public:
    // False for a tag it does not convert or parameters that do not hold together.
    bool Open(const WaveSourceFormat& format);
    // The output's bits per sample: 16, or the source's own for PCM.
    int OutputBits() const { return outputBits_; }
    // Takes source bytes and converts every whole block; false on a bad block.
    bool Push(const uint8_t* data, uint32_t bytes);
    // Converts what is left of the source (a short last block); false on a bad block.
    bool Finish();
    // Copies up to room converted bytes; answers how many.
    uint32_t Pull(uint8_t* out, uint32_t room);
    uint32_t Pending() const { return static_cast<uint32_t>(output_.size() - outputRead_); }
    // Drops everything held (a seek).
    void Reset();

    static int16_t ALawToLinear(uint8_t a);
    static int16_t MuLawToLinear(uint8_t u);

private:
    bool ConvertBlock(const uint8_t* block, uint32_t bytes);
    bool ImaBlock(const uint8_t* block, uint32_t bytes);
    bool MsBlock(const uint8_t* block, uint32_t bytes);
    void Put16(int32_t sample);

    uint16_t tag_ = 0;
    int channels_ = 0;
    uint32_t sourceBlock_ = 0;
    int outputBits_ = 16;
    int samplesPerBlock_ = 0;
    std::vector<int16_t> coefficients_;  // MS ADPCM pairs
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    std::size_t outputRead_ = 0;
};
