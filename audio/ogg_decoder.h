// Ogg Vorbis over libogg and Tremor: a push decoder for network streams (chained streams
// included) and a file decoder over Tremor's file interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/text_units.h"

constexpr int32_t kOggInputSpan = 4096;
constexpr int32_t kOggTagUnits = 64;

// Vorbis comments by field, each cut to 63 units.
struct OggTagInfo {
    char16_t date[kOggTagUnits];
    char16_t trackNumber[kOggTagUnits];
    char16_t title[kOggTagUnits];
    char16_t artist[kOggTagUnits];
    char16_t album[kOggTagUnits];
    char16_t genre[kOggTagUnits];
    char16_t comment[kOggTagUnits];
};
static_assert(sizeof(OggTagInfo) == 896);

// The stream's Vorbis info; bit rates in bit/s.
struct OggStreamInfo {
    int32_t version;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitrateUpper;
    int32_t bitrateNominal;
    int32_t bitrateLower;
    int32_t bitrateWindow;
};

// Decode answers.
constexpr int kOggMoreInput = 0;
constexpr int kOggOutputFull = 1;
constexpr int kOggError = -2;

// Input protocol: after any call, a non-zero InputLength() asks the caller to write up to that
// many bytes at InputBuffer() and store the count written with SetInputLength; 0 means the next
// call wants no input (the output room ran out first).
class COggStreamDecoder {
public:
    struct State;

    // Null when memory runs out.
    static COggStreamDecoder* Create();
    static void Destroy(COggStreamDecoder* decoder);

    uint8_t* InputBuffer() const { return input_; }
    int32_t InputLength() const { return inputLength_; }
    void SetInputLength(int32_t length) { inputLength_ = length; }

    // 1 when the written input starts a Vorbis stream, else 0 (the input is dropped).
    int Sync();
    int GetInfo(OggStreamInfo* info) const;
    // The comments of the current logical stream; reading them consumes them, so only the first
    // call after a stream's headers yields values.
    int GetTags(OggTagInfo* tags);
    // Interleaved 16-bit PCM into output: kOggMoreInput, kOggOutputFull or kOggError. A chained
    // stream whose channels or rate differ from the first one's is an error: the open output
    // could not play it.
    int Decode(uint8_t* output, uint32_t room, uint32_t* produced);

private:
    COggStreamDecoder() = default;
    ~COggStreamDecoder();
    int ParseHeaders();
    int PumpPages();
    bool StartStream();
    void ClearStream();
    void FreshInput();
    // Writes up to room bytes of the synthesized samples; answers false when some are left.
    bool WritePcm(uint8_t*& output, uint32_t& room, uint32_t* produced);
    // Synthesizes the current page's packets; kOggOutputFull, or kOggMoreInput when they ran out.
    int Drain(uint8_t*& output, uint32_t& room, uint32_t* produced);

    uint8_t* input_ = nullptr;
    int32_t inputLength_ = 0;
    std::unique_ptr<State> state_;
};

// An Ogg Vorbis file read through the host's files.
class COggFileDecoder {
public:
    // Opens a file by its full path; null when it is not an Ogg Vorbis file. Nothing in the
    // players calls it: no open selects the Ogg file kind.
    static COggFileDecoder* OpenPath(const std::u16string& path);

    // -2 without a handle; 1 when room is below 4096 bytes; 2 at the end; 0 with produced set.
    static int Read(COggFileDecoder* handle, uint8_t* output, uint32_t room, uint32_t* produced);
    // 1 on success.
    static int SeekPcm(COggFileDecoder* handle, int64_t sample);
    static int64_t TellPcm(COggFileDecoder* handle);
    static void Close(COggFileDecoder* handle);

    int64_t TotalPcm() const;
    int32_t Channels() const;
    int32_t SampleRate() const;

    struct Impl;

private:
    COggFileDecoder() = default;
    ~COggFileDecoder();
    std::unique_ptr<Impl> impl_;
};
