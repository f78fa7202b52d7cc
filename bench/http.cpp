// HTTP bodies over loopback: a 64 MiB identity GET and a chunked GET through HttpUrlConnection
// and ChunkedInputStream::ReadInto in 1,024-byte reads, and a 64 MiB download through
// DownloadWorker, each against a plain receive loop of the same read size over the same bytes
// from the same in-process server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_http.h"
#include "bench/ratio.h"
#include "host/socket.h"
#include "net/download_worker.h"
#include "net/http_url_connection.h"

namespace {

// 67,108,864 bytes, which still fits the int32_t that the download check compares with.
constexpr size_t kBodySize = 64u << 20;

// The two replies of the same body: with its length, and in chunks of 16 KiB.
struct Replies {
    // Both replies are built whole in memory, headers included, so the server does no formatting
    // while a transfer is timed.
    Replies()
    {
        std::string body(kBodySize, '\0');
        uint32_t x = 1;
        for (char& c : body) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        identity = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n" + body;
        chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Divides the body into exactly 4,096 chunks. A size that left a remainder would make the
        // last chunk shorter than the size line, which is formatted only once, says.
        constexpr size_t kChunk = 16384;
        char size[16];
        // Chunk sizes are written in hexadecimal: 16384 becomes "4000" and a line end.
        std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
        for (size_t at = 0; at < kBodySize; at += kChunk)
            chunked.append(size).append(body, at, kChunk).append("\r\n");
        // A chunk of size zero and an empty line end the body.
        chunked.append("0\r\n\r\n");
    }

    std::string identity;
    std::string chunked;
};

// Answers by the path: "/chunked" in chunks, anything else with its length.
class Server {
public:
    int Port() const { return server_.Port(); }

private:
    // Declared before server_ so that it is built before the server can answer and destroyed after
    // it.
    Replies replies_;
    // The explicit reference return type avoids copying a 64 MiB reply for each request.
    benchnet::LoopbackHttpServer server_{[this](const std::string& head) -> const std::string& {
        // The spaces on both sides match the whole path in the request line, so "/identity" and
        // "/download" both get the reply with a length.
        return head.find(" /chunked ") != std::string::npos ? replies_.chunked : replies_.identity;
    }};
};

Server& Shared()
{
    // Built on first use. The benchmarks call Shared() before their loops so that generating the
    // replies is not timed.
    static Server server;
    return server;
}

std::string Url(const char* path)
{
    return "http://127.0.0.1:" + std::to_string(Shared().Port()) + path;
}

// The reference: the same request, then recv of readSize bytes at a time until the close.
size_t PlainReceive(const char* path, size_t readSize, uint8_t* into, size_t room)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(Shared().Port()));
    // A failed connection returns 0, which the callers report as a reply that did not arrive.
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return 0;
    }
    // The request does not ask for the connection to be closed, yet the loop below ends only on a
    // close or an error, so it relies on the server closing after its reply.
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<uint8_t> scratch(readSize);
    size_t total = 0;
    for (;;) {
        // Data goes to the caller's buffer only while a full read still fits; after that it goes
        // to scratch, so it is counted but cannot overrun the buffer. With no buffer, scratch
        // takes everything.
        uint8_t* target = into && total + readSize <= room ? into + total : scratch.data();
        const ssize_t got = ::recv(s, target, readSize, 0);
        if (got <= 0)
            break;
        // Counts everything received, including the headers and any chunk framing.
        total += static_cast<size_t>(got);
    }
    ::close(s);
    return total;
}

void BM_GetOurs(benchmark::State& state, const char* path)
{
    Shared();
    std::vector<uint8_t> buffer(1024);
    for (auto _ : state) {
        // A new connection for each pass, as in the reference, so connecting is part of both
        // times.
        HttpUrlConnection c;
        c.SetUrl(CString8(Url(path).c_str()));
        ChunkedInputStream* in = c.GetInputStream();
        size_t total = 0;
        // A null stream skips the loop and leaves total at 0, which the check below reports.
        for (int n; in && (n = in->ReadInto(buffer.data(), 0, 1024)) > 0;)
            total += static_cast<size_t>(n);
        // An exact comparison, because ReadInto must deliver the body alone, without headers or
        // chunk sizes.
        if (total != kBodySize) {
            state.SkipWithError("the body did not arrive whole");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        c.Disconnect();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

void BM_GetReference(benchmark::State& state, const char* path)
{
    Shared();
    for (auto _ : state) {
        // Compared with less-than because the total includes more than the body: 45 bytes of
        // headers for "/identity", and 32,820 bytes of headers and framing for "/chunked".
        if (PlainReceive(path, 1024, nullptr, 0) < kBodySize) {
            state.SkipWithError("the reply did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

void BM_DownloadOurs(benchmark::State& state)
{
    Shared();
    // One worker serves all passes; FreeData at the end of each pass drops the result before the
    // next OpenUrl.
    DownloadWorker worker;
    for (auto _ : state) {
        worker.OpenUrl(CString8(Url("/download").c_str()), nullptr, 0);
        // The transfer goes on while this thread polls, so a pass can be timed slightly long, by
        // about one sleep.
        while (worker.IsBusy())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (worker.GetReceivedLength() != static_cast<int32_t>(kBodySize) || !worker.IsComplete()) {
            state.SkipWithError("the download did not arrive whole");
            break;
        }
        worker.FreeData();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

void BM_DownloadReference(benchmark::State& state)
{
    Shared();
    for (auto _ : state) {
        // Allocating and zeroing the buffer is part of the timed pass. The extra 256 bytes leave
        // room for the 45 bytes of headers, which are stored in front of the body.
        std::vector<uint8_t> data(kBodySize + 256);
        if (PlainReceive("/download", 10000, data.data(), data.size()) < kBodySize) {
            state.SkipWithError("the reply did not arrive");
            break;
        }
        // Makes the buffer count as used, so the compiler cannot drop the writes to it.
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

}  // namespace

// The second argument only labels the capture, and Name replaces that label; the third is the path
// passed to the function.
BENCHMARK_CAPTURE(BM_GetOurs, identity, "/identity")->Name("http_get_identity_64mib/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetReference, identity, "/identity")->Name("http_get_identity_64mib/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("http_get_identity_64mib", 1.25, "plain recv loop, 1,024-byte reads, same bytes");
BENCHMARK_CAPTURE(BM_GetOurs, chunked, "/chunked")->Name("http_get_chunked_64mib/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetReference, chunked, "/chunked")->Name("http_get_chunked_64mib/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("http_get_chunked_64mib", 1.25, "plain recv loop, 1,024-byte reads, same bytes");
BENCHMARK(BM_DownloadOurs)->Name("download_64mib/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadReference)->Name("download_64mib/reference")->Unit(benchmark::kMillisecond);
// The read size named here is the one BM_DownloadReference passes to PlainReceive, so the two must
// change together.
CORVELLO_GOAL("download_64mib", 1.25, "plain socket copy into a buffer, 10,000-byte reads");

CORVELLO_BENCH_MAIN()
