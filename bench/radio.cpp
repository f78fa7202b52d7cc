// Internet radio: COggStreamDecoder fed 4096-byte chunks against a bare Tremor ov_read loop over
// the same 60 s file in memory; CNetStreamReader taking 4 MiB of Icy-framed audio (metaint 16000)
// from a loopback server against a plain socket copy of the same reply.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/net_stream_reader.h"
#include "audio/ogg_decoder.h"
#include "bench/ratio.h"
#include "host/socket.h"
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

void BM_OggReference(benchmark::State& state)
{
    for (auto _ : state) {
        auto pcm = testsupport::BareTremor(LongOgg());
        benchmark::DoNotOptimize(pcm.data());
    }
}
BENCHMARK(BM_OggReference)->Name("ogg_stream_decode/reference")->Unit(benchmark::kMillisecond);

void BM_OggOurs(benchmark::State& state)
{
    const auto& bytes = LongOgg();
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
    }
}
BENCHMARK(BM_OggOurs)->Name("ogg_stream_decode/ours")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("ogg_stream_decode", 1.1, "bare Tremor ov_read loop");

constexpr size_t kStreamBytes = 4u << 20;
constexpr size_t kMetaint = 16000;

const std::string& IcyReply()
{
    static const std::string reply = [] {
        std::string out = "ICY 200 OK\r\nicy-name:Bench\r\nicy-metaint:16000\r\n\r\n";
        uint32_t seed = 1;
        size_t audio = 0;
        int block = 0;
        while (audio < kStreamBytes) {
            const size_t n = std::min(kMetaint, kStreamBytes - audio);
            for (size_t i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                out += static_cast<char>(seed >> 23);
            }
            audio += n;
            if (n == kMetaint) {
                const std::string title = (block++ % 8 == 0) ? "StreamTitle='Bench " + std::to_string(block) + "';" : "";
                const size_t l = (title.size() + 15) / 16;
                out += static_cast<char>(l);
                out += title + std::string(l * 16 - title.size(), '\0');
            }
        }
        return out;
    }();
    return reply;
}

testsupport::ConnectionScript Script()
{
    testsupport::ConnectionScript script;
    script.waitFor = "\r\n\r\n";
    script.chunks.push_back({IcyReply(), 0});
    return script;
}

void BM_ReaderReference(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        testsupport::LoopbackServer server({Script()});
        int error = 0;
        const int socket = host::SocketCreate(&error);
        host::SocketConnect(socket, 0x7F000001u, server.Port());
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        host::SocketSend(socket, request.data(), static_cast<int>(request.size()));
        std::vector<char> copy;
        copy.reserve(IcyReply().size());
        for (;;) {
            const int n = host::SocketReceive(socket, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            copy.insert(copy.end(), buffer.begin(), buffer.begin() + n);
        }
        host::SocketClose(socket);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ReaderReference)->Name("radio_reader/reference")->Unit(benchmark::kMillisecond);

void BM_ReaderOurs(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        testsupport::LoopbackServer server({Script()});
        CNetStreamReader reader;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
        reader.SetUrl(std::u16string(url.begin(), url.end()));
        reader.Connect();
        std::vector<char> copy;
        copy.reserve(kStreamBytes);
        for (;;) {
            uint32_t got = 0;
            const bool ok = reader.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            copy.insert(copy.end(), buffer.begin(), buffer.begin() + got);
            if (!ok)
                break;
        }
        reader.Disconnect();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ReaderOurs)->Name("radio_reader/ours")->Unit(benchmark::kMillisecond);
// A throughput goal: the reference's time over ours must stay at or above 0.8.
CORVELLO_GOAL("radio_reader", 1.25, "plain socket copy of the same reply (time ratio; throughput >= 0.8x)");

}  // namespace

CORVELLO_BENCH_MAIN()
