// DownloadWorker: bodies with and without a length, redirects, failures, the completeness that
// the download tasks rely on, the chunked POST, and destruction mid-download, against the
// scripted loopback server.
#include "net/download_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/socket.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerChunk;
using testsupport::ServerEnd;

// Each test scripts the server's replies, starts a download with OpenUrl, waits until the worker
// is idle and only then reads the outcome. The helpers build addresses and replies and turn the
// worker's buffer into a comparable string.
class DownloadWorkerTest : public ::testing::Test {
protected:
    testsupport::LoopbackHost loopback_;

    static CString8 Url(const LoopbackServer& server, const std::string& path)
    {
        return CString8(testsupport::LoopbackUrl(server, path).c_str());
    }
    // The first field is the text that marks the end of a request. A GET ends at the blank line
    // after its head; a chunked POST needs the final zero chunk instead, or the reply would start
    // before the body was in.
    static ConnectionScript Reply(const std::string& text) { return {"\r\n\r\n", {{text, 0}}, ServerEnd::kClose}; }
    static void WaitIdle(DownloadWorker& w)
    {
        // A fatal assertion leaves only this helper, so after a timeout the calling test still
        // runs on to its own checks.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !w.IsBusy(); }));
    }
    // Copies by received length, so zero bytes in a body would survive, and gives a null buffer
    // its own marker, distinct from an empty string.
    static std::string Data(const DownloadWorker& w)
    {
        const uint8_t* data = w.GetData();
        return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(w.GetReceivedLength()))
                    : std::string("<none>");
    }
};

TEST_F(DownloadWorkerTest, Outcomes)
{
    const std::string body(25000, 'd');
    // Ten bytes more than the worker keeps when no length was announced: the result is cut at the
    // room and reported as incomplete, not as failed.
    const std::string big(DownloadWorker::kUnannouncedRoom + 10, 'u');
    const struct {
        const char* what;
        std::vector<ServerChunk> reply;
        // Failure and incompleteness are separate: a short body is kept and not failed, while a
        // 404 is failed and its body dropped. A redirect is not failed either, and its data is the
        // target address.
        bool failed;
        std::string data;
        // The announced length, even when fewer bytes came: the short case says 100 with 3
        // received. It is -1 when none was announced or the download was refused.
        int32_t total;
        // Stays -1 when the length headers are unusable, because the whole head is then rejected.
        // The 2 GB length is readable, so its 200 is kept although the download fails.
        int32_t code;
        // With a length, completeness means that many bytes arrived, and extra ones are ignored.
        // Chunked bodies need the closing zero chunk, so the cut one has all of "ddddd" and is
        // still incomplete. With neither, the server's close is the end.
        bool complete;
    } cases[] = {
        {"announced", {{"HTTP/1.1 200 OK\r\nContent-Length: 25000\r\n\r\n" + body, 0}}, false, body, 25000, 200, true},
        {"until the close", {{"HTTP/1.1 200 OK\r\n\r\n", 0}, {body.substr(0, 700), 20}}, false, body.substr(0, 700), -1, 200, true},
        {"chunked", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nddddd\r\n0\r\n\r\n", 0}}, false, "ddddd", -1, 200, true},
        {"chunked, cut", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nddddd\r\n", 0}}, false, "ddddd", -1, 200, false},
        {"short", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nddd", 0}}, false, "ddd", 100, 200, false},
        {"longer than announced", {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndddd", 0}}, false, "ddd", 3, 200, true},
        {"redirect", {{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/x\r\n\r\n", 0}}, false, "http://elsewhere.test/x", -1, 302, false},
        {"redirect without a target", {{"HTTP/1.1 301 Moved\r\n\r\n", 0}}, true, "<none>", -1, 301, false},
        {"not found", {{"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 0}}, true, "<none>", -1, 404, false},
        {"empty", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0}}, false, "<none>", 0, 200, true},
        {"2 GB announced", {{"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nddd", 0}}, true, "<none>", -1, 200, false},
        {"negative length", {{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nddd", 0}}, true, "<none>", -1, -1, false},
        {"length too large", {{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nddd", 0}}, true, "<none>", -1, -1, false},
        {"two lengths", {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nddd", 0}}, true, "<none>", -1, -1, false},
        {"unannounced past the room", {{"HTTP/1.1 200 OK\r\n\r\n", 0}, {big, 0}}, false, big.substr(0, DownloadWorker::kUnannouncedRoom), -1, 200, false},
    };
    for (const auto& c : cases) {
        LoopbackServer server({{"\r\n\r\n", c.reply, ServerEnd::kClose}});
        DownloadWorker w;
        ASSERT_EQ(w.OpenUrl(Url(server, "/f"), nullptr, 0), 0) << c.what;
        WaitIdle(w);
        EXPECT_EQ(w.HasFailed(), c.failed) << c.what;
        EXPECT_EQ(w.GetResponseCode(), c.code) << c.what;
        EXPECT_EQ(w.IsComplete(), c.complete) << c.what;
        EXPECT_EQ(w.GetTotalLength(), c.total) << c.what;
        const std::string data = Data(w);
        EXPECT_EQ(data.size(), c.data.size()) << c.what;
        // Compared as a plain condition so that a mismatch does not print bodies of many
        // kilobytes; the size check above already tells how far off it is.
        EXPECT_TRUE(data == c.data) << c.what;
        if (c.failed) {
            EXPECT_EQ(w.GetReceivedLength(), 0) << c.what;
        }
    }
}

TEST_F(DownloadWorkerTest, RequestsAndReuse)
{
    std::string post(2500, 'p');
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                           {"0\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes", 0}}, ServerEnd::kClose}});
    DownloadWorker w;
    w.SetUserAgent("agent");
    ASSERT_EQ(w.OpenUrl(Url(server, "/a"), nullptr, 0), 0);
    // A busy worker refuses a second download and leaves the running one alone.
    EXPECT_EQ(w.OpenUrl(Url(server, "/busy"), nullptr, 0), -1);
    EXPECT_EQ(w.GetData(), nullptr);
    WaitIdle(w);
    EXPECT_EQ(Data(w), "ok");
    // The same worker is used again without freeing the first result; passing a body turns the
    // request into a POST. The text outlives the download because the test waits for idle before
    // leaving.
    ASSERT_EQ(w.OpenUrl(Url(server, "/b"), reinterpret_cast<const uint8_t*>(post.data()), 2500), 0);
    WaitIdle(w);
    EXPECT_EQ(Data(w), "yes");
    w.FreeData();
    EXPECT_EQ(w.GetData(), nullptr);

    const auto requests = server.Requests();
    // The refused call sent nothing, so the server saw two requests, not three.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /a HTTP/1.1\r\nHOST: loopback.test\r\nUser-agent: agent\r\n\r\n");
    const std::string head = "POST /b HTTP/1.1\r\nHOST: loopback.test\r\nUser-agent: agent\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n";
    // The body goes out in pieces of at most 1024 bytes with hexadecimal sizes: 2500 = 1024 + 1024
    // + 452, or 400, 400 and 1c4. Every byte is 'p', so a prefix can stand for any piece.
    const std::string chunks = "400\r\n" + post.substr(0, 1024) + "\r\n400\r\n" + post.substr(0, 1024) + "\r\n1c4\r\n" +
                               post.substr(0, 452) + "\r\n0\r\n\r\n";
    EXPECT_EQ(requests[1], head + chunks);
}

TEST_F(DownloadWorkerTest, AFailedWorkerTakesTheNextDownload)
{
    const testsupport::RefusedPort refused;
    const int port = refused.Port();
    DownloadWorker w;
    // OpenUrl still returns 0, since it only starts the work; the refused connection shows later
    // through HasFailed.
    ASSERT_EQ(w.OpenUrl(CString8(("http://loopback.test:" + std::to_string(port) + "/").c_str()), nullptr, 0), 0);
    WaitIdle(w);
    EXPECT_TRUE(w.HasFailed());
    EXPECT_EQ(w.GetCommand(), DownloadWorker::kFailed);
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")});
    // Starting again clears the failure; no reset call is needed between.
    ASSERT_EQ(w.OpenUrl(Url(server, "/"), nullptr, 0), 0);
    WaitIdle(w);
    EXPECT_FALSE(w.HasFailed());
    EXPECT_EQ(Data(w), "!");
}

TEST_F(DownloadWorkerTest, DestroyedMidDownload)
{
    // A receive left to itself would wait a minute: the destruction must end it well before.
    host::SetSocketTimeouts({2000, 60000});
    // The server sends 3 of the 100000 announced bytes and then holds the connection open, so
    // neither data nor a close can end the receive.
    LoopbackServer server({{"", {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", 0}}, ServerEnd::kHold}});
    auto w = std::make_unique<DownloadWorker>();
    ASSERT_EQ(w->OpenUrl(Url(server, "/"), nullptr, 0), 0);
    // The head is in; the first read waits for bytes that never come.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return w->GetTotalLength() >= 0; }));
    EXPECT_EQ(w->GetTotalLength(), 100000);
    EXPECT_TRUE(w->IsBusy());
    const auto start = std::chrono::steady_clock::now();
    w.reset();
    // The bound is half the 60000 ms receive timeout, so passing means the destructor broke off
    // the receive and did not wait it out. The margin allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(DownloadWorkerTest, ASlowBodyArrivesWhole)
{
    std::vector<ServerChunk> chunks{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0}};
    // One byte per chunk, each with its own delay, so a single read cannot return the whole body:
    // the worker must go on reading until all five announced bytes are in.
    for (const char c : std::string("slow!"))
        chunks.push_back({std::string(1, c), 100});
    LoopbackServer server({{"\r\n\r\n", chunks, ServerEnd::kClose}});
    DownloadWorker w;
    ASSERT_EQ(w.OpenUrl(Url(server, "/"), nullptr, 0), 0);
    WaitIdle(w);
    EXPECT_EQ(Data(w), "slow!");
    EXPECT_TRUE(w.IsComplete());
}

}  // namespace
