// MP3 decoding through CMp3Codec against a bare libmad loop over the same 60 s file in memory;
// the SDL device's mix of three voices against a bare saturating sum of the same buffers already
// at the device rate (with the 99.9th percentile of the time per 1024-frame block); and a
// GetFreeBlock/Write cycle of the wave output against a memcpy of the block; a player's whole play
// of the MP3 and of a PCM WAVE file, and IMA and MS ADPCM conversion, against their plain loops.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "audio/mp3_decoder.h"
#include "audio/wave_converter.h"
#include "audio/wave_output.h"
#include "bench/counting_audio.h"
#include "bench/ratio.h"
#include "host/audio_mixer.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "host/utf.h"
#include "host/wave_out.h"
#include "tests/support/libmad_reference.h"

namespace {

constexpr int kDeviceFrames = 1024;
// The long file: 60 s of 16-bit stereo at 44,100 Hz. Its MP3 decodes to a little more (the
// encoder's delay and padding).
constexpr int64_t kLongFrames = 60 * 44100;
constexpr int64_t kLongBytes = kLongFrames * 4;
constexpr int64_t kMp3ExtraBytes = 44100 / 5 * 4;

// The MP3's whole length was decoded, bytes of 16-bit stereo.
void CheckMp3Bytes(benchmark::State& state, int64_t bytes)
{
    bench::Check(state, bytes >= kLongBytes && bytes <= kLongBytes + kMp3ExtraBytes,
                 "the MP3 did not decode to its 60 s");
}

const std::vector<uint8_t>& LongMp3()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(CORVELLO_BENCH_AUDIO "/long_cbr128.mp3", std::ios::binary);
        std::vector<uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        v.resize(v.size() + 8, 0);
        return v;
    }();
    return bytes;
}

void BM_Mp3Reference(benchmark::State& state)
{
    const auto& data = LongMp3();
    std::vector<int16_t> out(1152 * 2);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        testsupport::MadDecodeFrames(data.data(), data.size(), [&](const mad_pcm& pcm) {
            testsupport::MadInterleave16(pcm, out.data());
            benchmark::DoNotOptimize(out.data());
            bytes += int64_t{pcm.length} * pcm.channels * 2;
        });
    }
    CheckMp3Bytes(state, bytes);
}
BENCHMARK(BM_Mp3Reference)->Name("mp3_decode/reference")->Unit(benchmark::kMillisecond);

void BM_Mp3Ours(benchmark::State& state)
{
    const auto& data = LongMp3();
    std::vector<uint8_t> out(16384);
    const uint32_t length = static_cast<uint32_t>(data.size());
    int64_t bytes = 0;
    for (auto _ : state) {
        CMp3Codec codec;
        codec.Open();
        uint32_t used = 0;
        bool full = false;
        bytes = 0;
        while (used < length) {
            uint32_t produced = 0, consumed = 0;
            const int r = codec.Decode(data.data() + used, full ? 0 : length - used, out.data(),
                                       static_cast<uint32_t>(out.size()), &produced, &consumed, 16, false);
            benchmark::DoNotOptimize(out.data());
            bytes += produced;
            if (r == 0 || r == 2) {
                full = r == 2;
                used += consumed;
            } else if (r == 1) {
                break;
            } else {
                ++used;
            }
        }
    }
    CheckMp3Bytes(state, bytes);
}
BENCHMARK(BM_Mp3Ours)->Name("mp3_decode/ours")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("mp3_decode", 1.1, "bare libmad decode loop");

struct NoteDone {
    static void Callback(void*, host::WaveBlock*) {}
};

// The mixed block holds the voices: none of them is silent, so no sample of the sum is 0.
void CheckMixed(benchmark::State& state, const std::vector<int16_t>& out)
{
    bench::Check(state, std::find(out.begin(), out.end(), 0) == out.end(), "the block was not mixed");
}

// Three voices (8000, 22050, 44100 Hz stereo 16-bit) that never run dry.
void BM_MixOurs(benchmark::State& state)
{
    host::AudioMixer mixer;
    host::WaveResult result;
    const int rates[3] = {8000, 22050, 44100};
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::unique_ptr<host::WaveOut>> voices;
    std::vector<host::WaveBlock> blocks(3 * 64);
    for (int v = 0; v < 3; ++v) {
        data.emplace_back(static_cast<size_t>(rates[v]) * 4, static_cast<uint8_t>(v * 50 + 3));
        voices.push_back(mixer.Open({2, rates[v], 16}, &NoteDone::Callback, nullptr, result));
    }
    std::vector<int16_t> out(2 * kDeviceFrames);
    std::vector<double> times;
    int refill = 0;
    for (auto _ : state) {
        if (refill-- <= 0) {
            state.PauseTiming();
            for (int v = 0; v < 3; ++v) {
                voices[static_cast<size_t>(v)]->Reset();
                for (int b = 0; b < 64; ++b) {
                    host::WaveBlock& blk = blocks[static_cast<size_t>(v * 64 + b)];
                    blk = {data[static_cast<size_t>(v)].data(), static_cast<uint32_t>(data[static_cast<size_t>(v)].size()), nullptr};
                    voices[static_cast<size_t>(v)]->Write(&blk);
                }
            }
            refill = 2000;
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        mixer.Mix(out.data(), kDeviceFrames);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(out.data());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        state.counters["p99.9_us"] = times[std::min(times.size() - 1, times.size() * 999 / 1000)];
    CheckMixed(state, out);
}
BENCHMARK(BM_MixOurs)->Name("mix3/ours");

void BM_MixReference(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> voices(3, std::vector<int16_t>(2 * kDeviceFrames));
    for (int v = 0; v < 3; ++v)
        for (size_t i = 0; i < voices[static_cast<size_t>(v)].size(); ++i)
            voices[static_cast<size_t>(v)][i] = static_cast<int16_t>(1 + i * (v + 3) % 1000);
    std::vector<int16_t> out(2 * kDeviceFrames);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2 * kDeviceFrames; ++i) {
            const int32_t s = voices[0][static_cast<size_t>(i)] + voices[1][static_cast<size_t>(i)] +
                              voices[2][static_cast<size_t>(i)];
            out[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(s, -32768, 32767));
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(out.data());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        state.counters["p99.9_us"] = times[std::min(times.size() - 1, times.size() * 999 / 1000)];
    CheckMixed(state, out);
}
BENCHMARK(BM_MixReference)->Name("mix3/reference");

void BM_BlockCycleOurs(benchmark::State& state)
{
    host::HeadlessAudioOptions options;
    options.pace = host::HeadlessPace::Immediate;
    host::SetAudioDevice(host::CreateHeadlessAudio(options));
    CWaveOutput out;
    out.Open(2, 44100, 16);
    std::vector<uint8_t> source(out.GetBlockSize(), 7);
    for (auto _ : state) {
        WaveHeader* h = out.GetFreeBlock();
        std::memcpy(h->data, source.data(), source.size());
        h->bufferLength = static_cast<uint32_t>(source.size());
        out.Write(h);
    }
    // Every block written reaches the device, which plays it at once.
    const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!out.IsDrained() && std::chrono::steady_clock::now() < waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bench::Done(state, "frames played", out.GetPosition(),
                state.iterations() * static_cast<int64_t>(source.size() / out.GetFormat().blockAlign));
    out.Close();
    host::SetAudioDevice(nullptr);
}
BENCHMARK(BM_BlockCycleOurs)->Name("block_cycle/ours");

void BM_BlockCycleReference(benchmark::State& state)
{
    std::vector<uint8_t> source(16384, 7), block(16384);
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), source.size());
        benchmark::DoNotOptimize(block.data());
    }
    bench::Check(state, block == source, "the block was not copied");
}
BENCHMARK(BM_BlockCycleReference)->Name("block_cycle/reference");

// A player's whole play of a file: reader, play loop, block pipeline and an immediate headless
// device, from Play to status 0.
class FilePlayer {
public:
    explicit FilePlayer(const char* name)
    {
        host::SetPackageDir(CORVELLO_BENCH_AUDIO);
        player_.SetNotifyWindow(&queue_);
        opened_ = player_.OpenFile(host::Utf8ToUtf16(std::string(CORVELLO_BENCH_AUDIO) + "/" + name));
    }
    ~FilePlayer() { Close(); }
    void Close() { player_.Close(); }
    bool Opened() const { return opened_; }
    // The bytes the plays since the last call queued on the device.
    int64_t Played() { return audio_.TakeQueued(); }
    void PlayToEnd()
    {
        player_.Play();
        host::Message m;
        // Like a UI busy elsewhere, the loop wakes for status messages only: a thread parked on
        // every level message would make each block pay for its wake-up.
        while (true) {
            queue_.WaitFor(host::WM_PLAYER_STATUS, 1000);
            if (queue_.Peek(m) && m.id == host::WM_PLAYER_STATUS && m.wParam == 0)
                break;
        }
    }

private:
    benchaudio::UseCountingAudio audio_;
    host::MessageQueue queue_;
    CAudioPlayer player_;
    bool opened_ = false;
};

// Bytes of the long file's 16-bit stereo, decoded from its MP3 or read from its WAVE file.
bool LongPlay(int64_t bytes, bool mp3)
{
    return mp3 ? bytes >= kLongBytes && bytes <= kLongBytes + kMp3ExtraBytes : bytes == kLongBytes;
}

void PlayThroughPlayer(benchmark::State& state, const char* name, bool mp3)
{
    FilePlayer player(name);
    if (!player.Opened()) {
        state.SkipWithError("the file does not open");
        return;
    }
    player.Played();
    int64_t last = 0;
    for (auto _ : state) {
        player.PlayToEnd();
        last = player.Played();
    }
    bench::Check(state, LongPlay(last, mp3), "a play did not reach the device whole");
}

void BM_Mp3PipelineOurs(benchmark::State& state)
{
    PlayThroughPlayer(state, "long_cbr128.mp3", true);
}
BENCHMARK(BM_Mp3PipelineOurs)->Name("mp3_pipeline/ours")->Unit(benchmark::kMillisecond);

void BM_Mp3PipelineReference(benchmark::State& state)
{
    BM_Mp3Reference(state);
}
BENCHMARK(BM_Mp3PipelineReference)->Name("mp3_pipeline/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("mp3_pipeline", 1.1, "bare libmad loop over the file in memory");

void BM_PcmPlayOurs(benchmark::State& state)
{
    PlayThroughPlayer(state, "long_44100_stereo.wav", false);
}
BENCHMARK(BM_PcmPlayOurs)->Name("pcm_play/ours")->Unit(benchmark::kMillisecond);

// A block's bytes on a page boundary. The kernel copies a file's bytes into a destination a few
// bytes past a page boundary markedly slower on some processors; the player's read-ahead starts on
// one, and so do the reference's buffers, so that neither side pays for where malloc put them.
class PageBlock {
public:
    PageBlock() : bytes_(static_cast<uint8_t*>(std::aligned_alloc(4096, kBytes))) {}
    ~PageBlock() { std::free(bytes_); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    uint8_t* data() const { return bytes_; }
    static constexpr size_t kBytes = 16384;

private:
    uint8_t* bytes_;
};

// The same bytes read from the file and copied block by block; how many.
int64_t ReadAndCopy(const PageBlock& buffer, const PageBlock& block)
{
    auto file = host::OpenFile(std::string(CORVELLO_BENCH_AUDIO) + "/long_44100_stereo.wav", host::OpenMode::Read);
    int64_t copied = 0;
    int n;
    while (file && (n = file->Read(buffer.data(), static_cast<int>(PageBlock::kBytes))) > 0) {
        std::memcpy(block.data(), buffer.data(), static_cast<size_t>(n));
        benchmark::DoNotOptimize(block.data());
        copied += n;
    }
    return copied;
}

// The WAVE file: its 60 s of samples and a header.
bool WholeWave(int64_t bytes)
{
    return bytes > kLongBytes && bytes < kLongBytes + 4096;
}

void BM_PcmPlayReference(benchmark::State& state)
{
    host::SetPackageDir(CORVELLO_BENCH_AUDIO);
    const PageBlock buffer, block;
    int64_t copied = 0;
    for (auto _ : state)
        copied = ReadAndCopy(buffer, block);
    bench::Check(state, WholeWave(copied), "the file was not read whole");
}
BENCHMARK(BM_PcmPlayReference)->Name("pcm_play/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("pcm_play", 1.2, "file read and memcpy of the same bytes");

// The first play of the file in a fresh process (the player opened before it), against the
// first read and copy of it in another.
bench::FreshResult PcmPlayFresh(bool ours)
{
    if (ours) {
        FilePlayer player("long_44100_stereo.wav");
        bench::Require(player.Opened(), "the WAVE file does not open");
        // The close ends the play's threads, so their processor time is all counted: a thread
        // still running when the process clock is read has its latest time missing from it (a
        // third of ours was, and the row's ratio said 0.33 where the processes' said 1.09). The
        // reference's file is closed inside its work too.
        const bench::FreshResult result = bench::Once([&] {
            player.PlayToEnd();
            player.Close();
        });
        bench::Require(LongPlay(player.Played(), false), "the play did not reach the device whole");
        return result;
    }
    host::SetPackageDir(CORVELLO_BENCH_AUDIO);
    const PageBlock buffer, block;
    int64_t copied = 0;
    const bench::FreshResult result = bench::Once([&] { copied = ReadAndCopy(buffer, block); });
    bench::Require(WholeWave(copied), "the file was not read whole");
    return result;
}
CORVELLO_FRESH("pcm_play_fresh", 1.2, "file read and memcpy, each in a fresh process", PcmPlayFresh);

// 16-bit mono samples of the long file, as the ADPCM encoders' input.
std::vector<uint8_t> AdpcmBlocks(uint16_t tag, uint32_t* outputBytes)
{
    // Blocks of plausible codes: the converter's cost does not depend on what they encode.
    const uint32_t align = 1024;
    std::vector<uint8_t> data(align * 600);
    uint32_t state = 1;
    for (auto& b : data) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    const uint32_t perBlock = tag == kWaveTagImaAdpcm ? (align - 4) * 2 + 1 : (align - 7) * 2 + 2;
    for (size_t at = 0; at < data.size(); at += align) {
        if (tag == kWaveTagImaAdpcm) {
            data[at + 2] = 10;  // step index
            data[at + 3] = 0;
        } else {
            data[at] = 1;  // predictor
            data[at + 1] = 16;
            data[at + 2] = 0;
        }
    }
    *outputBytes = perBlock * 2 * static_cast<uint32_t>(data.size() / align);
    return data;
}

WaveSourceFormat AdpcmFormat(uint16_t tag)
{
    WaveSourceFormat f;
    f.formatTag = tag;
    f.channels = 1;
    f.samplesPerSec = 22050;
    f.blockAlign = 1024;
    f.bitsPerSample = 4;
    if (tag == kWaveTagImaAdpcm) {
        const uint16_t per = (1024 - 4) * 2 + 1;
        f.extra = {static_cast<uint8_t>(per), static_cast<uint8_t>(per >> 8)};
        f.avgBytesPerSec = 22050u * 1024 / per;
    } else {
        const uint16_t per = (1024 - 7) * 2 + 2;
        const int16_t coefficients[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
        f.extra = {static_cast<uint8_t>(per), static_cast<uint8_t>(per >> 8), 7, 0};
        for (int16_t c : coefficients) {
            f.extra.push_back(static_cast<uint8_t>(static_cast<uint16_t>(c)));
            f.extra.push_back(static_cast<uint8_t>(static_cast<uint16_t>(c) >> 8));
        }
        f.avgBytesPerSec = 22050u * 1024 / per;
    }
    return f;
}

void ConvertAdpcm(benchmark::State& state, uint16_t tag)
{
    uint32_t outputBytes = 0;
    const std::vector<uint8_t> data = AdpcmBlocks(tag, &outputBytes);
    std::vector<uint8_t> block(16384);
    CWaveConverter converter;
    if (!converter.Open(AdpcmFormat(tag))) {
        state.SkipWithError("the format is refused");
        return;
    }
    int64_t converted = 0;
    for (auto _ : state) {
        converter.Reset();
        converted = 0;
        for (size_t at = 0; at < data.size(); at += 4096) {
            converter.Push(data.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, data.size() - at)));
            for (uint32_t n; (n = converter.Pull(block.data(), static_cast<uint32_t>(block.size()))) > 0;) {
                benchmark::DoNotOptimize(block.data());
                converted += n;
            }
        }
    }
    bench::Done(state, "bytes converted", converted, outputBytes);
}

void CopyOutput(benchmark::State& state, uint16_t tag)
{
    uint32_t outputBytes = 0;
    AdpcmBlocks(tag, &outputBytes);
    std::vector<uint8_t> from(outputBytes, 3);
    std::vector<uint8_t> block(16384);
    int64_t copied = 0;
    for (auto _ : state) {
        copied = 0;
        for (size_t at = 0; at < from.size(); at += block.size()) {
            const size_t n = std::min(block.size(), from.size() - at);
            std::memcpy(block.data(), from.data() + at, n);
            benchmark::DoNotOptimize(block.data());
            copied += static_cast<int64_t>(n);
        }
    }
    bench::Done(state, "bytes copied", copied, outputBytes);
}

void BM_ImaOurs(benchmark::State& state)
{
    ConvertAdpcm(state, kWaveTagImaAdpcm);
}
BENCHMARK(BM_ImaOurs)->Name("ima_adpcm/ours");
void BM_ImaReference(benchmark::State& state)
{
    CopyOutput(state, kWaveTagImaAdpcm);
}
BENCHMARK(BM_ImaReference)->Name("ima_adpcm/reference");
CORVELLO_REFERENCE("ima_adpcm", "memcpy of the same output bytes");

void BM_MsOurs(benchmark::State& state)
{
    ConvertAdpcm(state, kWaveTagMsAdpcm);
}
BENCHMARK(BM_MsOurs)->Name("ms_adpcm/ours");
void BM_MsReference(benchmark::State& state)
{
    CopyOutput(state, kWaveTagMsAdpcm);
}
BENCHMARK(BM_MsReference)->Name("ms_adpcm/reference");
CORVELLO_REFERENCE("ms_adpcm", "memcpy of the same output bytes");

// --run-once=pcm_play:ours|reference:N plays the file N times after a first play, inside Measured:
// perf stat counts the CPU time and the context switches of the plays (the player's threads
// included), callgrind their instructions, which a busy machine leaves as they are.
[[gnu::noinline]] void Measured(bool ours, int plays, FilePlayer& player, const PageBlock& buffer,
                                const PageBlock& block)
{
    for (int i = 0; i < plays; i++) {
        if (ours)
            player.PlayToEnd();
        else
            ReadAndCopy(buffer, block);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=pcm_play:", 20) == 0) {
        const bool ours = std::strncmp(argv[1] + 20, "ours", 4) == 0;
        const char* count = std::strrchr(argv[1], ':');
        const int plays = std::max(1, std::atoi(count + 1));
        FilePlayer player("long_44100_stereo.wav");
        const PageBlock buffer, block;
        bench::Require(player.Opened(), "the WAVE file does not open");
        Measured(ours, 1, player, buffer, block);
        player.Played();
        Measured(ours, plays, player, buffer, block);
        bench::Require(!ours || player.Played() == plays * kLongBytes, "the plays did not reach the device whole");
        return 0;
    }
    return ::bench::Main(argc, argv);
}
