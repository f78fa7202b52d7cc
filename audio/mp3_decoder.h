// MPEG audio decoding over libmad as a push-style call: a span of input and a span of output
// room in, at most one frame decoded, interleaved PCM of the asked width out. Samples that do
// not fit are held and written first by the next call. A 10-band equalizer can scale the
// subband samples before synthesis (off unless settings switch it on).
#pragma once

#include <cstdint>

// 12 settings words: on, preamp, bands 0..9; preamp and bands are 0..63 with 31 for 0 dB.
constexpr int kEqualizerWords = 12;
constexpr int32_t kEqualizerFlat = 31;

double EqSettingToDb(int32_t setting);
int32_t DbToGain(double db);

class CMp3Decoder {
public:
    enum Result {
        kDone = 0,          // a frame decoded and written whole (or pending samples written)
        kNeedInput = 1,     // libmad wants more bytes
        kOutputFull = 2,    // samples wait for the next call
        kRecoverable = -1,  // a stream error the caller steps over
        kFailed = -2,       // an error the decoder does not recover from
    };

    // Null when the allocation fails.
    static CMp3Decoder* Create();
    static void Destroy(CMp3Decoder* decoder);

    int DecodeFrame(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom,
                    uint32_t* consumed, uint32_t* produced, int bitsPerSample, bool halfRate);
    void SetEqualizer(const int32_t* settings);
    void ResetGains();

    // Writes count samples of one or two channels; answers the bytes the output advanced.
    static uint32_t WritePcm(uint8_t* output, uint32_t count, const int32_t* left, const int32_t* right,
                             int bits);
    static int32_t RoundSample(int width, int32_t sample);
    static int32_t ClipSample(int32_t sample);

    bool EqualizerOn() const { return equalizerOn_ != 0; }
    int32_t Pending() const { return pending_; }
    int32_t Gain(int subband) const { return gains_[subband]; }

protected:
    CMp3Decoder() = default;
    ~CMp3Decoder() = default;

    int32_t equalizerOn_ = 0;
    int32_t pending_ = 0;
    int32_t gains_[32] = {};
};

// The player's handle on one decoder and its equalizer settings.
class CMp3Codec {
public:
    CMp3Codec();
    ~CMp3Codec();
    CMp3Codec(const CMp3Codec&) = delete;
    CMp3Codec& operator=(const CMp3Codec&) = delete;

    void Open();
    void Close();
    void Reset();
    // Note the order of the counts: produced, then consumed.
    int Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom,
               uint32_t* produced, uint32_t* consumed, int bitsPerSample, bool halfRate);
    void GetEqualizer(int32_t* settings) const;
    void SetEqualizerSettings(const int32_t* settings);
    bool HasDecoder() const { return decoder_ != nullptr; }
    CMp3Decoder* Decoder() { return decoder_; }

private:
    CMp3Decoder* decoder_ = nullptr;
    int32_t settings_[kEqualizerWords];
};
