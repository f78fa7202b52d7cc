/*
 * Turns MPEG frames into integer PCM through libmad, with optional gains per subband. CMp3Codec
 * keeps the equalizer settings and passes decoding on to the decoder made by Open, an
 * Mp3DecoderState that holds the libmad structures behind the CMp3Decoder interface. A call first
 * drains samples left in synth.pcm, then decodes, equalizes, synthesizes and writes one frame.
 * pending_ counts the unwritten samples at the end of synth.pcm, so nothing may be synthesized
 * while it is above zero. When decoding fails, consumed stays 0 and the caller has to move on by
 * itself.
 */
#include "audio/mp3_decoder.h"

#include <mad.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>

namespace {

constexpr int32_t kSampleMax = (1 << 28) - 1;
constexpr int32_t kSampleMin = -(1 << 28);
// At 18 dB the factor is about 7.94, or 2.13e9 with 28 fraction bits, which still fits int32_t; 20
// dB would give 2.68e9 and overflow.
constexpr double kGainCapDb = 18.0;

// The equalizer band of each subband.
constexpr int kBandOfSubband[32] = {0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
                                    8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

void Put(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The base has no virtual functions and a protected destructor, so a decoder is deleted as this
// type, through StateOf; that is what runs the libmad finish calls.
struct Mp3DecoderState final : CMp3Decoder {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;

    Mp3DecoderState()
    {
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        mad_synth_init(&synth);
        ResetGains();
    }
    ~Mp3DecoderState()
    {
        mad_synth_finish(&synth);
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }

    // Writes up to room / sampleSize samples from first on; answers how many.
    uint32_t WriteFrom(uint32_t first, uint32_t count, uint8_t* output, int bits)
    {
        const mad_pcm& pcm = synth.pcm;
        const int32_t* right = pcm.channels > 1 ? pcm.samples[1] + first : nullptr;
        WritePcm(output, count, pcm.samples[0] + first, right, bits);
        return count;
    }

    void Equalize()
    {
        const int channels = frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
        // Slots of 32 subband samples per channel: layer III at the low sampling frequencies has
        // one granule of 18 where MPEG-1 has two.
        const int slots = frame.header.layer == MAD_LAYER_I ? 12
                          : (frame.header.layer == MAD_LAYER_III && (frame.header.flags & MAD_FLAG_LSF_EXT)) ? 18
                                                                                                             : 36;
        for (int ch = 0; ch < channels; ++ch) {
            for (int s = 0; s < slots; ++s) {
                for (int sb = 0; sb < 32; ++sb) {
                    // The sample keeps 16 fraction bits and the gain 12, both rounded, so the
                    // product has 28 again. With both at 1.0 that is 65536 * 4096 = 1 << 28.
                    mad_fixed_t& sample = frame.sbsample[ch][s][sb];
                    // In 64 bits: subband samples beyond +-1.0 at +18 dB overflow 32.
                    const int64_t product = ((static_cast<int64_t>(sample) + 2048) >> 12) *
                                            static_cast<int64_t>((static_cast<int64_t>(gains_[sb]) + 32768) >> 16);
                    sample = static_cast<mad_fixed_t>(std::clamp<int64_t>(
                        product, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
                }
            }
        }
    }
};

Mp3DecoderState* StateOf(CMp3Decoder* decoder)
{
    return static_cast<Mp3DecoderState*>(decoder);
}

}  // namespace

double EqSettingToDb(int32_t setting)
{
    // The formula would give 31 about 0.32 dB, so flat is taken out first. Setting 0 is +20 dB and
    // 63 is -20 dB: larger settings are quieter.
    if (setting == kEqualizerFlat)
        return 0.0;
    return 20.0 - 40.0 / 63.0 * setting;
}

int32_t DbToGain(double db)
{
    if (db > kGainCapDb)
        db = kGainCapDb;
    return static_cast<int32_t>(std::pow(10.0, db / 20.0) * static_cast<double>(1 << 28) + 0.5);
}

CMp3Decoder* CMp3Decoder::Create()
{
    return new (std::nothrow) Mp3DecoderState();
}

void CMp3Decoder::Destroy(CMp3Decoder* decoder)
{
    delete StateOf(decoder);
}

void CMp3Decoder::ResetGains()
{
    std::fill(std::begin(gains_), std::end(gains_), 1 << 28);
}

void CMp3Decoder::SetEqualizer(const int32_t* settings)
{
    const double preamp = EqSettingToDb(settings[1]);
    for (int sb = 0; sb < 32; ++sb)
        gains_[sb] = DbToGain(preamp + EqSettingToDb(settings[2 + kBandOfSubband[sb]]));
    equalizerOn_ = settings[0];
}

int32_t CMp3Decoder::ClipSample(int32_t sample)
{
    return std::clamp(sample, kSampleMin, kSampleMax);
}

int32_t CMp3Decoder::RoundSample(int width, int32_t sample)
{
    // Adds half an output step before the shift, in 64 bits so that a sample near the int32_t
    // limit cannot wrap. For width 16 the half step is 4096 and the shift 13: 4095 gives 0, 4096
    // gives 1, and 1.0 or more clips to 32767.
    const int64_t rounded = static_cast<int64_t>(sample) + (int64_t{1} << (28 - width));
    const int32_t clipped = static_cast<int32_t>(std::clamp<int64_t>(rounded, kSampleMin, kSampleMax));
    return clipped >> (29 - width);
}

uint32_t CMp3Decoder::WritePcm(uint8_t* output, uint32_t count, const int32_t* left, const int32_t* right,
                               int bits)
{
    const int channels = right ? 2 : 1;
    const int bytes = bits / 8;
    const uint32_t advance = count * static_cast<uint32_t>(channels * bytes);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return advance;
    // 32-bit output carries 24 significant bits; the switch moves them up over a zero low byte.
    const int width = std::min(bits, 24);
    uint8_t* p = output;
    for (uint32_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int32_t v = RoundSample(width, c == 0 ? left[i] : right[i]);
            switch (bits) {
            case 8: p[0] = static_cast<uint8_t>(v + 128); break;
            case 16: Put(p, static_cast<uint32_t>(v), 2); break;
            case 24: Put(p, static_cast<uint32_t>(v), 3); break;
            default: Put(p, static_cast<uint32_t>(v) << 8, 4); break;
            }
            p += bytes;
        }
    }
    return advance;
}

int CMp3Decoder::DecodeFrame(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom,
                             uint32_t* consumed, uint32_t* produced, int bitsPerSample, bool halfRate)
{
    Mp3DecoderState& d = *StateOf(this);
    if (consumed)
        *consumed = 0;
    if (produced)
        *produced = 0;
    uint32_t made = 0;
    // A width below 8 bits makes samples of no bytes: refused before anything is written.
    if (bitsPerSample < 8)
        return kFailed;

    if (pending_ > 0) {
        const uint32_t size = static_cast<uint32_t>(bitsPerSample * d.synth.pcm.channels / 8);
        if (size == 0)
            return kFailed;
        const uint32_t n = d.synth.pcm.length;
        const uint32_t k = std::min<uint32_t>(outputRoom / size, static_cast<uint32_t>(pending_));
        // The held samples are the last pending_ of n. With n = 1152 and room for 1024, the first
        // call leaves 128 and the next one starts at index 1024.
        d.WriteFrom(n - static_cast<uint32_t>(pending_), k, output, bitsPerSample);
        made += k * size;
        output += k * size;
        outputRoom -= k * size;
        pending_ -= static_cast<int32_t>(k);
        if (produced)
            *produced = made;
        // Decoding on would overwrite synth.pcm, so a new frame waits until the last held sample
        // is out.
        if (pending_ > 0)
            return kOutputFull;
        if (inputLength == 0)
            return kDone;
    }

    mad_stream_buffer(&d.stream, input, inputLength);
    if (mad_frame_decode(&d.frame, &d.stream) != 0) {
        // The frame is incomplete. consumed is still 0, so the caller offers the same bytes again
        // with more behind them.
        if (d.stream.error == MAD_ERROR_BUFLEN)
            return kNeedInput;
        return MAD_RECOVERABLE(d.stream.error) ? kRecoverable : kFailed;
    }
    if (equalizerOn_)
        d.Equalize();
    // The frame took the stream's options when it was decoded; this frame's synthesis follows
    // the flag of this call.
    mad_stream_options(&d.stream, halfRate ? MAD_OPTION_HALFSAMPLERATE : 0);
    d.frame.options = d.stream.options;
    mad_synth_frame(&d.synth, &d.frame);

    const uint32_t size = static_cast<uint32_t>(bitsPerSample * d.synth.pcm.channels / 8);
    if (size == 0)
        return kFailed;
    const uint32_t n = d.synth.pcm.length;
    const uint32_t k = std::min(n, outputRoom / size);
    d.WriteFrom(0, k, output, bitsPerSample);
    made += k * size;
    if (produced)
        *produced = made;
    // next_frame points into input, the span given to mad_stream_buffer. The whole frame counts as
    // consumed even when some of its samples are still pending.
    if (consumed)
        *consumed = static_cast<uint32_t>(d.stream.next_frame - input);
    pending_ = static_cast<int32_t>(n - k);
    return pending_ > 0 ? kOutputFull : kDone;
}

CMp3Codec::CMp3Codec()
{
    settings_[0] = 0;
    std::fill(settings_ + 1, settings_ + kEqualizerWords, kEqualizerFlat);
}

CMp3Codec::~CMp3Codec()
{
    Close();
}

void CMp3Codec::Open()
{
    decoder_ = CMp3Decoder::Create();
    if (decoder_)
        decoder_->SetEqualizer(settings_);
}

void CMp3Codec::Close()
{
    if (decoder_) {
        CMp3Decoder::Destroy(decoder_);
        decoder_ = nullptr;
    }
}

void CMp3Codec::Reset()
{
    // A fresh decoder drops pending samples and what libmad kept from earlier frames, and Open
    // gives it settings_ again. Without a decoder, Reset does not make one.
    if (decoder_) {
        Close();
        Open();
    }
}

int CMp3Codec::Decode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom,
                      uint32_t* produced, uint32_t* consumed, int bitsPerSample, bool halfRate)
{
    if (produced)
        *produced = 0;
    if (consumed)
        *consumed = 0;
    if (!decoder_)
        return 0;
    // DecodeFrame takes consumed before produced, the reverse of this method; both are uint32_t
    // pointers, so the compiler would not notice a swap.
    return decoder_->DecodeFrame(input, inputLength, output, outputRoom, consumed, produced, bitsPerSample,
                                 halfRate);
}

void CMp3Codec::GetEqualizer(int32_t* settings) const
{
    std::copy(settings_, settings_ + kEqualizerWords, settings);
}

void CMp3Codec::SetEqualizerSettings(const int32_t* settings)
{
    std::copy(settings, settings + kEqualizerWords, settings_);
    if (decoder_)
        decoder_->SetEqualizer(settings_);
}
