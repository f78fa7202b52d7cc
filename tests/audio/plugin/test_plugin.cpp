// Decoder plug-ins for the plug-in host's tests, one library per PLUGIN_VARIANT:
//   1 a stream decoder with its own volume that takes chunks starting with "PLUG"
//   2 the same chunks, ordinary volume (loses to 1 when 1 loads first)
//   3 a descriptor whose second word is not 2
//   4 no "mapGetDecoder" export
//   5 answers counts outside what it was given
//   6 a descriptor with a slot missing
// Each counts the calls of every slot; the tests read the counts through "testPluginCalls".
#include <cstdint>
#include <cstring>

#include "audio/decoder_plugin.h"

namespace {

int32_t calls[20];

template <int Slot>
int32_t Count()
{
    ++calls[Slot];
    return Slot == 2 ? (PLUGIN_VARIANT == 1 ? 2 | 4 | 8 : 2) : 1;
}

int32_t SeekFile(int32_t ms)
{
    ++calls[10];
    return ms;
}

int32_t DecodeFile(DecoderPluginBlock* block)
{
    ++calls[12];
    if (PLUGIN_VARIANT == 5) {
        block->recordedLength = block->bufferLength + 1;
        return 0;
    }
    std::memset(block->data, 0x11, block->bufferLength);
    block->recordedLength = block->bufferLength;
    return calls[12] >= 3 ? 1 : 0;
}

int32_t ProbeStream(const uint8_t* data, int32_t length, DecoderPluginStreamInfo* info)
{
    ++calls[17];
    if (length < 4 || std::memcmp(data, "PLUG", 4) != 0)
        return 0;
    *info = PLUGIN_VARIANT == 1 ? DecoderPluginStreamInfo{2, 8000, 16, 64} : DecoderPluginStreamInfo{1, 11025, 16, 32};
    return 1;
}

// Every byte fed becomes one PCM byte; "END" at the start of the data ends the stream.
int32_t FeedStream(const uint8_t* data, int32_t length, int32_t* consumed, DecoderPluginBlock* block)
{
    ++calls[18];
    if (PLUGIN_VARIANT == 5) {
        *consumed = length + 1;
        return 0;
    }
    if (length >= 3 && std::memcmp(data, "END", 3) == 0) {
        *consumed = length;
        return 1;
    }
    const uint32_t n = static_cast<uint32_t>(length) < block->bufferLength ? static_cast<uint32_t>(length) : block->bufferLength;
    std::memcpy(block->data, data, n);
    block->recordedLength = n;
    *consumed = static_cast<int32_t>(n);
    return 0;
}

[[maybe_unused]] DecoderPluginDescriptor descriptor = {
    kDecoderPluginVersion,
    PLUGIN_VARIANT == 3 ? 3u : kDecoderPluginKind,
    0,
    {reinterpret_cast<DecoderPluginSlot>(&Count<0>), reinterpret_cast<DecoderPluginSlot>(&Count<1>),
     reinterpret_cast<DecoderPluginSlot>(&Count<2>), reinterpret_cast<DecoderPluginSlot>(&Count<3>),
     reinterpret_cast<DecoderPluginSlot>(&Count<4>), reinterpret_cast<DecoderPluginSlot>(&Count<5>),
     reinterpret_cast<DecoderPluginSlot>(&Count<6>), reinterpret_cast<DecoderPluginSlot>(&Count<7>),
     reinterpret_cast<DecoderPluginSlot>(&Count<8>), PLUGIN_VARIANT == 6 ? nullptr : reinterpret_cast<DecoderPluginSlot>(&Count<9>),
     reinterpret_cast<DecoderPluginSlot>(&SeekFile), reinterpret_cast<DecoderPluginSlot>(&Count<11>),
     reinterpret_cast<DecoderPluginSlot>(&DecodeFile), reinterpret_cast<DecoderPluginSlot>(&Count<13>),
     reinterpret_cast<DecoderPluginSlot>(&Count<14>), reinterpret_cast<DecoderPluginSlot>(&Count<15>),
     reinterpret_cast<DecoderPluginSlot>(&Count<16>), reinterpret_cast<DecoderPluginSlot>(&ProbeStream),
     reinterpret_cast<DecoderPluginSlot>(&FeedStream), reinterpret_cast<DecoderPluginSlot>(&Count<19>)},
};

}  // namespace

extern "C" {

#if PLUGIN_VARIANT != 4
__attribute__((visibility("default"))) const DecoderPluginDescriptor* mapGetDecoder(void)
{
    return &descriptor;
}
#endif

__attribute__((visibility("default"))) int32_t* testPluginCalls(void)
{
    return calls;
}
}
