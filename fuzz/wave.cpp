// A WAVE file parsed from memory and its data converted to PCM, pulled in output blocks; then
// the same bytes opened on a player and played to their end into an immediate headless sink.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_player.h"
#include "audio/wave_converter.h"
#include "audio/wave_file.h"
#include "host/message_queue.h"
#include "host/wave_out.h"

namespace {

void Convert(const uint8_t* data, size_t size)
{
    // The reader gets its own copy of the bytes; the fuzzer's buffer is only lent for the call.
    CMemoryReader reader(std::vector<uint8_t>(data, data + size));
    WaveFileInfo info;
    if (!ParseWaveFile(reader, info))
        return;
    CWaveConverter converter;
    if (!converter.Open(info.format))
        return;
    std::vector<uint8_t> source(4096);
    std::vector<uint8_t> block(2048);
    uint32_t consumed = 0;
    while (consumed < info.dataSize) {
        uint32_t got = 0;
        // Never asks beyond the data size from the header: 10000 bytes are read as 4096, 4096 and
        // 1808.
        const uint32_t want = std::min<uint32_t>(4096, info.dataSize - consumed);
        // The header may promise more data than the file holds. Leaving the loop instead of
        // returning still lets the converter finish what it was given.
        if (!reader.Read(source.data(), want, &got) || got == 0)
            break;
        consumed += got;
        if (!converter.Push(source.data(), got))
            return;
        // Each push is drained until nothing comes out before the next one; the output itself is
        // discarded.
        while (converter.Pull(block.data(), static_cast<uint32_t>(block.size())) > 0) {
        }
    }
    converter.Finish();
    // Finishing can release output still held back, so the converter is drained once more.
    while (converter.Pull(block.data(), static_cast<uint32_t>(block.size())) > 0) {
    }
}

void Play(const uint8_t* data, size_t size)
{
    // Runs once, and ahead of the player's creation below, so the headless device is already in
    // place by then.
    static const bool deviceSet = [] {
        host::HeadlessAudioOptions options;
        options.pace = host::HeadlessPace::Immediate;
        host::SetAudioDevice(host::CreateHeadlessAudio(options));
        return true;
    }();
    (void)deviceSet;
    static CAudioPlayer* player = AudioPlayerCreate();
    static host::MessageQueue queue;
    player->SetNotifyWindow(&queue);
    // Player and queue are kept between inputs. Without the clearing, a status message left from
    // the previous input could end the wait below at once.
    queue.Clear();
    if (!player->OpenSource(std::make_unique<CMemoryReader>(std::vector<uint8_t>(data, data + size)), u"fuzz.wav") ||
        player->GetSourceKind() != kSourceWaveFile || !player->Play())
        return;
    host::Message m;
    // The turn limit ends the wait even if the status with wParam 0 never arrives; the player is
    // stopped in both cases.
    for (int turns = 0; turns < 2000; ++turns) {
        if (queue.Wait(10) && queue.Peek(m) && m.id == host::WM_PLAYER_STATUS && m.wParam == 0)
            break;
    }
    player->Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    Convert(data, size);
    Play(data, size);
    return 0;
}
