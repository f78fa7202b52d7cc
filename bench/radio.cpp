// Internet radio: COggStreamDecoder fed 4096-byte chunks against a bare Tremor ov_read loop over
// the same 60 s file in memory; CNetStreamReader taking 4 MiB of Icy-framed audio (metaint 16000)
// from a loopback server against a plain socket copy of the same reply; a player's whole play of
// a 60 s MP3 radio stream (reader, detection, decode into output blocks, an immediate headless
// device) from the start of playing against a bare libmad loop over the bytes it plays. The
// loopback server starts before and stops after the timed part.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_player.h"
#include "audio/net_stream_reader.h"
#include "audio/ogg_decoder.h"
#include "bench/counting_audio.h"
#include "bench/ratio.h"
#include "host/message_queue.h"
#include "host/socket.h"
#include "host/wave_out.h"
#include "tests/support/libmad_reference.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tremor_reference.h"

namespace {

const std::vector<uint8_t>& LongOgg()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(CORVELLO_BENCH_AUDIO "/long_q3.ogg", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// The long file: 60 s of 16-bit stereo at 44,100 Hz, which Vorbis gives back to the sample.
constexpr int64_t kLongBytes = int64_t{60} * 44100 * 4;

void BM_OggReference(benchmark::State& state)
{
    int64_t decoded = 0;
    for (auto _ : state) {
        auto pcm = testsupport::BareTremor(LongOgg());
        benchmark::DoNotOptimize(pcm.data());
        decoded = static_cast<int64_t>(pcm.size());
    }
    bench::Done(state, "bytes decoded", decoded, kLongBytes);
}
BENCHMARK(BM_OggReference)->Name("ogg_stream_decode/reference")->Unit(benchmark::kMillisecond);

void BM_OggOurs(benchmark::State& state)
{
    const auto& bytes = LongOgg();
    int64_t decoded = 0;
    for (auto _ : state) {
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> block(4096);
        COggStreamDecoder* decoder = COggStreamDecoder::Create();
        size_t at = std::min(bytes.size(), size_t{kOggInputSpan});
        std::memcpy(decoder->InputBuffer(), bytes.data(), at);
        decoder->SetInputLength(static_cast<int32_t>(at));
        decoder->Sync();
        for (;;) {
            if (decoder->InputLength() != 0) {
                const size_t n = std::min(bytes.size() - at, size_t{kOggInputSpan});
                if (n == 0)
                    break;
                std::memcpy(decoder->InputBuffer(), bytes.data() + at, n);
                decoder->SetInputLength(static_cast<int32_t>(n));
                at += n;
            }
            uint32_t produced = 0;
            if (decoder->Decode(block.data(), static_cast<uint32_t>(block.size()), &produced) < 0)
                break;
            pcm.insert(pcm.end(), block.begin(), block.begin() + produced);
        }
        COggStreamDecoder::Destroy(decoder);
        benchmark::DoNotOptimize(pcm.data());
        decoded = static_cast<int64_t>(pcm.size());
    }
    bench::Done(state, "bytes decoded", decoded, kLongBytes);
}
BENCHMARK(BM_OggOurs)->Name("ogg_stream_decode/ours")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("ogg_stream_decode", 1.1, "bare Tremor ov_read loop");

constexpr size_t kStreamBytes = 4u << 20;
constexpr size_t kMetaint = 16000;

// The audio in blocks of kMetaint bytes, each full block followed by its metadata: a title in
// every eighth.
std::string IcyFramed(std::string out, const uint8_t* audio, size_t size)
{
    int block = 0;
    for (size_t at = 0; at < size; at += kMetaint) {
        const size_t n = std::min(kMetaint, size - at);
        out.append(reinterpret_cast<const char*>(audio + at), n);
        if (n < kMetaint)
            break;
        const std::string title = (block++ % 8 == 0) ? "StreamTitle='Bench " + std::to_string(block) + "';" : "";
        const size_t l = (title.size() + 15) / 16;
        out += static_cast<char>(l);
        out += title + std::string(l * 16 - title.size(), '\0');
    }
    return out;
}

const std::string& IcyReply()
{
    static const std::string reply = [] {
        std::vector<uint8_t> audio(kStreamBytes);
        uint32_t seed = 1;
        for (uint8_t& b : audio) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 23);
        }
        return IcyFramed("ICY 200 OK\r\nicy-name:Bench\r\nicy-metaint:16000\r\n\r\n", audio.data(), audio.size());
    }();
    return reply;
}

// The server starts before the timed part and stops after it, on both sides: the time is the
// transfer alone.
std::unique_ptr<testsupport::LoopbackServer> StartServer(benchmark::State& state, const std::string& reply)
{
    state.PauseTiming();
    testsupport::ConnectionScript script;
    script.waitFor = "\r\n\r\n";
    script.chunks.push_back({reply, 0});
    auto server = std::make_unique<testsupport::LoopbackServer>(std::vector<testsupport::ConnectionScript>{std::move(script)});
    state.ResumeTiming();
    return server;
}

void StopServer(benchmark::State& state, std::unique_ptr<testsupport::LoopbackServer>& server)
{
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
}

// Reader throughput: the time runs from the first audio in hand (the reference's first receive,
// the reader's Connect, which returns once the head was read) to the end of the stream. Both
// sides copy into one destination made and touched before the timed part, so that neither pays
// for fresh pages.
void BM_ReaderReference(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    std::vector<char> copy(IcyReply().size());
    size_t copied = 0;
    for (auto _ : state) {
        auto server = StartServer(state, IcyReply());
        state.PauseTiming();
        int error = 0;
        const int socket = host::SocketCreate(&error);
        host::SocketConnect(socket, 0x7F000001u, server->Port());
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        host::SocketSend(socket, request.data(), static_cast<int>(request.size()));
        int n = host::SocketReceive(socket, copy.data(), static_cast<int>(buffer.size()));
        size_t at = n > 0 ? static_cast<size_t>(n) : 0;
        state.ResumeTiming();
        while (n > 0) {
            n = host::SocketReceive(socket, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0 || at + static_cast<size_t>(n) > copy.size())
                break;
            std::memcpy(copy.data() + at, buffer.data(), static_cast<size_t>(n));
            at += static_cast<size_t>(n);
        }
        host::SocketClose(socket);
        benchmark::DoNotOptimize(copy.data());
        StopServer(state, server);
        copied = at;
    }
    bench::Done(state, "bytes copied", static_cast<int64_t>(copied), static_cast<int64_t>(IcyReply().size()));
}
BENCHMARK(BM_ReaderReference)->Name("radio_reader/reference")->Unit(benchmark::kMillisecond);

void BM_ReaderOurs(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    std::vector<char> copy(kStreamBytes);
    size_t copied = 0;
    for (auto _ : state) {
        auto server = StartServer(state, IcyReply());
        state.PauseTiming();
        CNetStreamReader reader;
        const std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/";
        reader.SetUrl(std::u16string(url.begin(), url.end()));
        reader.Connect();
        state.ResumeTiming();
        size_t at = 0;
        for (;;) {
            uint32_t got = 0;
            const bool ok = reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            if (at + got > copy.size())
                break;
            std::memcpy(copy.data() + at, buffer.data(), got);
            at += got;
            if (!ok)
                break;
        }
        reader.Disconnect();
        benchmark::DoNotOptimize(copy.data());
        StopServer(state, server);
        copied = at;
    }
    // The audio alone: the reader takes the metadata out.
    bench::Done(state, "audio bytes read", static_cast<int64_t>(copied), static_cast<int64_t>(kStreamBytes));
}
BENCHMARK(BM_ReaderOurs)->Name("radio_reader/ours")->Unit(benchmark::kMillisecond);
// A throughput goal: the reference's time over ours must stay at or above 0.8. The connection set-up
// (a thread start and its signal back on the reader's side) is latency, not throughput, and stays
// out of the time on both sides.
CORVELLO_GOAL("radio_reader", 1.25, "plain socket copy of the same reply (time ratio; throughput >= 0.8x)");

const std::vector<uint8_t>& LongMp3()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(CORVELLO_BENCH_AUDIO "/long_cbr128.mp3", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// The MP3 framed like a station's stream: no "icy-name", so the end of the stream ends the play.
const std::string& IcyMp3Reply()
{
    static const std::string reply = [] {
        const auto& mp3 = LongMp3();
        return IcyFramed("ICY 200 OK\r\nicy-metaint:16000\r\n\r\n", mp3.data(), mp3.size());
    }();
    return reply;
}

// The player plays what follows the detection chunk (its first 4096 bytes); the reference decodes
// the same bytes, with libmad's guard of zeros behind them.
std::vector<uint8_t> PlayedMp3()
{
    const auto& mp3 = LongMp3();
    std::vector<uint8_t> data(mp3.begin() + std::min<size_t>(mp3.size(), 4096), mp3.end());
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    return data;
}

// The 16-bit samples that bytes those bytes decode to.
int64_t DecodedBytes(const std::vector<uint8_t>& data, std::vector<int16_t>& out)
{
    int64_t bytes = 0;
    testsupport::MadDecodeFrames(data.data(), data.size(), [&](const mad_pcm& pcm) {
        testsupport::MadInterleave16(pcm, out.data());
        benchmark::DoNotOptimize(out.data());
        bytes += int64_t{pcm.length} * pcm.channels * 2;
    });
    return bytes;
}

// Bytes of the played part of the stream: a little under the file's 60 s.
bool PlayedPart(int64_t bytes)
{
    return bytes > kLongBytes * 99 / 100 && bytes <= kLongBytes;
}

void BM_RadioMp3Reference(benchmark::State& state)
{
    const std::vector<uint8_t> data = PlayedMp3();
    std::vector<int16_t> out(1152 * 2);
    int64_t decoded = 0;
    for (auto _ : state)
        decoded = DecodedBytes(data, out);
    bench::Check(state, PlayedPart(decoded), "the bytes did not decode to the stream's audio");
}
BENCHMARK(BM_RadioMp3Reference)->Name("radio_mp3/reference")->Unit(benchmark::kMillisecond);

void BM_RadioMp3Ours(benchmark::State& state)
{
    benchaudio::UseCountingAudio audio;
    host::MessageQueue queue;
    CAudioPlayer player;
    player.SetNotifyWindow(&queue);
    for (auto _ : state) {
        auto server = StartServer(state, IcyMp3Reply());
        const std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/";
        // The time runs from the start of playing (connected, prebuffered, format found) to the
        // end of the play: the decode from the reader's blocks, not the connection set-up.
        state.PauseTiming();
        bool paused = true;
        player.OpenUrl(std::u16string(url.begin(), url.end()));
        player.Play();
        host::Message m;
        int status = -1;
        // Woken by status messages only, as in the audio benchmark's plays.
        while (true) {
            queue.WaitFor(host::WM_PLAYER_STATUS, 1000);
            if (!queue.Peek(m) || m.id != host::WM_PLAYER_STATUS)
                continue;
            if (m.wParam == kPlayerPlaying && paused) {
                state.ResumeTiming();
                paused = false;
            }
            if (m.wParam == kPlayerStopped) {
                status = static_cast<int>(m.lParam);
                break;
            }
        }
        if (paused)
            state.ResumeTiming();
        player.Close();
        StopServer(state, server);
        if (status != 0) {
            state.SkipWithError("the stream did not play to its end");
            return;
        }
        if (!PlayedPart(audio.TakeQueued())) {
            state.SkipWithError("the stream's audio did not reach the device whole");
            return;
        }
    }
}
BENCHMARK(BM_RadioMp3Ours)->Name("radio_mp3/ours")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("radio_mp3", 1.1, "bare libmad loop over the bytes played");

}  // namespace

CORVELLO_BENCH_MAIN()
