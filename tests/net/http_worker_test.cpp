// HttpWorker: queuing and statuses, the exact request bytes, bodies into a destination and into
// the growing response, cancelling, the completion mailbox, and hostile servers, against the
// scripted loopback server.
#include "net/http_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_settings.h"
#include "host/clock.h"
#include "host/socket.h"
#include "net/aes_cipher.h"
#include "net/net_state.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerChunk;
using testsupport::ServerEnd;

// Its spaces must reach the server as they are, unlike those in the value of an added header,
// which become plus signs.
constexpr const char* kAgent = "Z9k Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)";

// The worker's view of the engine. machine decides whether finished requests are posted to
// mailbox, and net holds the switch and the key for enciphered bodies. Tests change these between
// requests, while the worker is idle.
class FakeHost : public HttpWorkerHost {
public:
    bool PostsHttpCompletions() override { return machine; }
    const NetState* GetNetState() override { return &net; }
    HttpCompletionMailbox* GetHttpCompletions() override { return &mailbox; }

    bool machine = false;
    NetState net;
    HttpCompletionMailbox mailbox;
};

class HttpWorkerTest : public ::testing::Test {
protected:
    testsupport::LoopbackHost loopback_;

    // The worker gets the addresses of the fixture's settings and host, so a later change to
    // hostFake.net reaches its next request. Workers are locals of the tests and are gone before
    // these members are.
    std::unique_ptr<HttpWorker> MakeWorker()
    {
        auto w = std::make_unique<HttpWorker>(&settings, &hostFake);
        w->SetUserAgent(kAgent);
        return w;
    }
    static std::string Url(const LoopbackServer& server, const std::string& path)
    {
        return testsupport::LoopbackUrl(server, path);
    }
    static ConnectionScript Reply(const std::string& text) { return {"\r\n\r\n", {{text, 0}}, ServerEnd::kClose}; }
    // Waits (real time, bounded) until the worker has finished its request.
    static void WaitIdle(HttpWorker& w)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !w.IsBusy(); }));
    }
    // For requests without a destination: with one, the bytes go there and the response buffer
    // stays empty.
    static std::string Response(HttpWorker& w)
    {
        return std::string(reinterpret_cast<const char*>(w.Response().GetData()),
                           static_cast<size_t>(w.GetReceivedLength()));
    }

    EngineSettings settings;
    FakeHost hostFake;
};

TEST_F(HttpWorkerTest, GetSendsTheHeadAndPollsToDone)
{
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), Reply("HTTP/1.1 200 OK\r\n\r\n")});
    auto w = MakeWorker();
    // The space in the value goes out as a plus sign, as does the one in the path below.
    w->AddRequestHeader("X-Name", "a b");
    ASSERT_EQ(w->Get(7, CString8(Url(server, "/a b?c=d").c_str()), nullptr, 100), 0);
    // While a request is current, asking for a different id gives kStatusOther, whether the
    // request is running or finished.
    EXPECT_EQ(w->GetStatus(8), HttpWorker::kStatusOther);
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(8), HttpWorker::kStatusOther);  // still the current request's id
    EXPECT_EQ(w->GetResponseCode(), 200);                   // reads the status of id 7: done
    EXPECT_EQ(w->GetStatus(8), HttpWorker::kStatusDone);    // the id was forgotten: any id
    EXPECT_EQ(w->GetReceivedLength(), 5);
    EXPECT_EQ(Response(*w), "hello");
    CString8 value;
    // Header names are matched without regard to case; 1 means found and -1 not found.
    EXPECT_EQ(w->GetResponseHeader("content-length", value), 1);
    EXPECT_STREQ(value.CStr(), "5");
    EXPECT_EQ(w->GetResponseHeader("X-Missing", value), -1);

    // The extra header served one request only.
    ASSERT_EQ(w->Get(9, CString8(Url(server, "/2").c_str()), nullptr, 100), 0);
    WaitIdle(*w);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /a+b?c=d HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: CLOSE\r\nUser-Agent: " +
                               std::string(kAgent) + "\r\nX-Name: a+b\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /2 HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: CLOSE\r\nUser-Agent: " +
                               std::string(kAgent) + "\r\n\r\n");
    EXPECT_EQ(w->GetResponseCode(), 200);
    EXPECT_EQ(w->GetReceivedLength(), 0);  // neither a length nor a coding: no body
}

TEST_F(HttpWorkerTest, PostBodies)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Each script waits for the text that ends its request. The enciphered body has no readable
    // end to wait for, so the second script waits for the head and then delays its reply by 50 ms
    // to let the body arrive.
    LoopbackServer server({{"abcde", {{head, 0}}, ServerEnd::kClose},
                           {"\r\n\r\n", {{head, 50}}, ServerEnd::kClose},
                           {"clear", {{head, 0}}, ServerEnd::kClose}});
    auto w = MakeWorker();
    // An empty agent leaves the User-Agent line out altogether.
    w->SetUserAgent("");
    const uint8_t five[] = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(w->Post(1, CString8(Url(server, "/p").c_str()), five, 5, nullptr, 10), 0);
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(1), HttpWorker::kStatusDone);

    // Encrypted mode: 20 bytes go out as 32 enciphered ones.
    hostFake.net.encryptBodies = true;
    hostFake.net.bodyKey = "0123456789abcdef";
    std::vector<uint8_t> body(20);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(w->Post(2, CString8(Url(server, "/e").c_str()), body.data(), 20, nullptr, 10), 0);
    WaitIdle(*w);
    // The natives' request body buffer goes in clear, with the same header.
    w->RequestBody().Assign(reinterpret_cast<const uint8_t*>("clear"), 5);
    // A null body pointer makes the worker send its own request body buffer, which is empty again
    // afterwards.
    ASSERT_EQ(w->Post(3, CString8(Url(server, "/c").c_str()), nullptr, 5, nullptr, 10), 0);
    WaitIdle(*w);
    EXPECT_EQ(w->RequestBody().GetLength(), 0);

    std::vector<uint8_t> sealed(32);
    AesCipher cipher;
    // 20 bytes fill one 16-byte block and part of a second, hence 32. The expected bytes come from
    // the same cipher class, so this shows that the worker passes on the right key, data and
    // padding, not that the cipher itself is correct.
    ASSERT_EQ(cipher.Encrypt(body.data(), "0123456789abcdef", sealed.data(), 20, 32), 1);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "POST /p HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: CLOSE\r\nCONTENT-LENGTH: 5\r\n\r\nabcde");
    EXPECT_EQ(requests[1], "POST /e HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: CLOSE\r\nEncrypted: true\r\n"
                           "CONTENT-LENGTH: 32\r\n\r\n" +
                               std::string(sealed.begin(), sealed.end()));
    EXPECT_EQ(requests[2], "POST /c HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: CLOSE\r\nEncrypted: true\r\n"
                           "CONTENT-LENGTH: 5\r\n\r\nclear");
}

TEST_F(HttpWorkerTest, KeepAliveAndRefusedHeaders)
{
    LoopbackServer server({Reply("HTTP/1.1 204 No\r\n\r\n")});
    settings.SetKeepAlive(true);
    auto w = MakeWorker();
    w->SetUserAgent("");
    // A break in the name, a colon in the name and a break in the value: each header is dropped
    // whole, and the request still goes out with the rest of its head.
    w->AddRequestHeader("X-Evil\r\nX-Injected", "1");
    w->AddRequestHeader("X-Colon:", "1");
    w->AddRequestHeader("X-Value", "1\r\nX-Injected: 2");
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, 10), 0);
    WaitIdle(*w);
    EXPECT_EQ(server.Requests().at(0), "GET / HTTP/1.1\r\nHOST: loopback.test\r\nCONNECTION: KEEP-ALIVE\r\n\r\n");
}

TEST_F(HttpWorkerTest, ABusyWorkerRefusesAndOtherIdsWait)
{
    // The 300 ms delay keeps the worker busy while the checks below run.
    LoopbackServer server({{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 300}}, ServerEnd::kClose}});
    auto w = MakeWorker();
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, 10), 0);
    EXPECT_TRUE(w->IsBusy());
    // The refused request is not kept for later: the server still counts one connection at the
    // end.
    EXPECT_EQ(w->Get(2, CString8(Url(server, "/other").c_str()), nullptr, 10), HttpWorker::kBusy);
    // Even the running request's own id reads as kStatusOther until it ends, and its code and
    // headers are withheld with -1.
    EXPECT_EQ(w->GetStatus(1), HttpWorker::kStatusOther);
    EXPECT_EQ(w->GetStatus(2), HttpWorker::kStatusOther);
    EXPECT_EQ(w->GetResponseCode(), -1);
    CString8 value;
    EXPECT_EQ(w->GetResponseHeader("Content-Length", value), -1);
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(1), HttpWorker::kStatusDone);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(HttpWorkerTest, BodyLimits)
{
    const std::string big(200000, 'b');
    // The maximum limits an announced body when there is a destination: 200,000 bytes are cut to
    // 102,400. Without one the announced length wins, so 150,000 bytes arrive in spite of a
    // maximum of 1,000. An identity body has no announced length, so there the maximum holds
    // again: 5,000 become 1,000. With neither a length nor a coding, no body is read.
    const struct {
        const char* what;
        std::string response;
        bool destination;
        int32_t maximum;
        int32_t expected;
    } cases[] = {
        {"length below the maximum", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + big.substr(0, 500), true, 102400, 500},
        {"length above the maximum", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + big, true, 102400, 102400},
        {"no destination: the whole announced body", "HTTP/1.1 200 OK\r\nContent-Length: 150000\r\n\r\n" + big.substr(0, 150000), false, 1000, 150000},
        {"no length, no coding", "HTTP/1.1 200 OK\r\n\r\n" + big.substr(0, 10), false, 1000, 0},
        {"identity: until the server closes", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: identity\r\n\r\n" + big.substr(0, 700), false, 1000, 700},
        {"identity: up to the maximum", "HTTP/1.1 200 OK\r\nTransfer-Encoding: IDENTITY\r\n\r\n" + big.substr(0, 5000), false, 1000, 1000},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbbb\r\n2\r\nbb\r\n0\r\n\r\n", true, 1000, 5},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nbbbb", false, 1000, 4},
    };
    for (const auto& c : cases) {
        LoopbackServer server({Reply(c.response)});
        auto w = MakeWorker();
        // Eight zero bytes stand behind the maximum. The byte after the last expected one must
        // still be 0, which would expose a write past the limit.
        std::vector<uint8_t> destination(static_cast<size_t>(c.maximum) + 8, 0);
        ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), c.destination ? destination.data() : nullptr, c.maximum), 0);
        WaitIdle(*w);
        EXPECT_EQ(w->GetReceivedLength(), c.expected) << c.what;
        const uint8_t* bytes = c.destination ? destination.data() : w->Response().GetData();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(c.expected)),
                  big.substr(0, static_cast<size_t>(c.expected)))
            << c.what;
        if (c.destination) {
            EXPECT_EQ(destination[static_cast<size_t>(c.expected)], 0) << c.what;
            // The body goes to one place: with a destination, the response buffer stays empty.
            EXPECT_EQ(w->Response().GetLength(), 0) << c.what;
        }
    }
}

TEST_F(HttpWorkerTest, EncryptedResponsesAreDecryptedIntoTheDestination)
{
    // Exactly 16 characters, one cipher block, so the sealed text is no longer than the plain one.
    const std::string plain = "sixteen byte msg";
    std::vector<uint8_t> sealed(16);
    AesCipher cipher;
    ASSERT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), "key", sealed.data(), 16, 16), 1);
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + std::string(sealed.begin(), sealed.end())),
                           Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nshort")});
    hostFake.net.encryptBodies = true;
    hostFake.net.bodyKey = "key";
    auto w = MakeWorker();
    // The filler makes an untouched destination recognisable.
    std::vector<uint8_t> destination(32, '-');
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), destination.data(), 32), 0);
    WaitIdle(*w);
    EXPECT_EQ(std::string(destination.begin(), destination.begin() + 16), plain);
    // Not a whole number of blocks: the destination stays as it was.
    std::fill(destination.begin(), destination.end(), '-');
    ASSERT_EQ(w->Get(2, CString8(Url(server, "/").c_str()), destination.data(), 32), 0);
    WaitIdle(*w);
    // The count still tells how many bytes came in, although none of the five reached the
    // destination.
    EXPECT_EQ(w->GetReceivedLength(), 5);
    EXPECT_EQ(std::string(destination.begin(), destination.end()), std::string(32, '-'));
}

TEST_F(HttpWorkerTest, FailuresReportTenOrDoneWithoutACode)
{
    const testsupport::RefusedPort refused;
    const int refusedPort = refused.Port();
    // Just the last two cases get as far as the server, and they take these scripts in order. The
    // worker treats a head cut inside a field name as a failure, while HttpUrlConnection alone
    // accepts a head that ends early once its status line is in.
    LoopbackServer server({Reply("HTTP/1.1 200\r\n"), {"", {{"HTTP/1.1 200 OK\r\nCont", 0}}, ServerEnd::kClose}});
    // A status line without a reason counts as done but has no code, so done by itself does not
    // mean that a usable reply came.
    const struct {
        const char* what;
        std::string url;
        int32_t status;
        int32_t code;
    } cases[] = {
        {"refused", "http://loopback.test:" + std::to_string(refusedPort) + "/", HttpWorker::kStatusFailed, -1},
        {"unknown host", "http://nowhere.test/", HttpWorker::kStatusFailed, -1},
        {"bad URL", "http://loopback.test/a\r\nX: 1", HttpWorker::kStatusFailed, -1},
        {"status line in two pieces", Url(server, "/"), HttpWorker::kStatusDone, -1},
        {"closed mid-head", Url(server, "/"), HttpWorker::kStatusFailed, -1},
    };
    auto w = MakeWorker();
    int32_t id = 1;
    for (const auto& c : cases) {
        ASSERT_EQ(w->Get(id, CString8(c.url.c_str()), nullptr, 100), 0) << c.what;
        WaitIdle(*w);
        // Read once and kept: reading a done status makes the worker forget the id, and after that
        // any id would read as done.
        const int32_t status = w->GetStatus(id);
        EXPECT_EQ(status, c.status) << c.what;
        if (status == HttpWorker::kStatusDone) {
            EXPECT_EQ(w->GetResponseCode(), c.code) << c.what;
        }
        ++id;
    }
}

TEST_F(HttpWorkerTest, CancelMidBodyThenTwenty)
{
    // Three whole reads of 1,024 bytes, then a read that waits.
    LoopbackServer server({{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(3072, 'x'), 0}},
                            ServerEnd::kHold}});
    auto w = MakeWorker();
    w->AddRequestHeader("X-Once", "1");
    ASSERT_EQ(w->Get(5, CString8(Url(server, "/").c_str()), nullptr, 200000), 0);
    testsupport::WaitUntil([&] { return w->GetReceivedLength() >= 3072; });
    ASSERT_EQ(w->GetReceivedLength(), 3072);
    w->Cancel();
    // The worker's thread may or may not have noticed the cancel yet, so both answers are right at
    // this moment.
    const int32_t first = w->GetStatus(5);
    EXPECT_TRUE(first == HttpWorker::kStatusCancelling || first == HttpWorker::kStatusCancelled) << first;
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(5), HttpWorker::kStatusCancelled);
    // Asked a second time on purpose: reading the cancelled status does not use it up.
    EXPECT_EQ(w->GetStatus(5), HttpWorker::kStatusCancelled);
    EXPECT_EQ(w->GetResponseCode(), -1);
}

TEST_F(HttpWorkerTest, ASilentServerEndsTheRequestAfterTheIdleTimeOut)
{
    // The second number is the idle time in milliseconds: how long a receive waits for bytes.
    host::SetSocketTimeouts({2000, 200});
    // The first connection stays silent. The second sends 2 of 10 announced bytes and then stays
    // open, so the idle time is what ends both.
    LoopbackServer server({{"", {}, ServerEnd::kHold}, {"", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", 0}}, ServerEnd::kHold}});
    auto w = MakeWorker();
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, 100), 0);
    WaitIdle(*w);
    // Without a head there is nothing to report, so the request fails. A body that stalls after
    // its head keeps what it got.
    EXPECT_EQ(w->GetStatus(1), HttpWorker::kStatusFailed);
    // A body that stops: the bytes so far. The idle time also runs until the server's first
    // bytes, which a busy machine may send late: long enough for them to come first.
    host::SetSocketTimeouts({2000, 2000});
    ASSERT_EQ(w->Get(2, CString8(Url(server, "/").c_str()), nullptr, 100), 0);
    WaitIdle(*w);
    EXPECT_EQ(w->GetReceivedLength(), 2);
}

TEST_F(HttpWorkerTest, AResponseBeyondTheCapFails)
{
    const std::string mib(1024 * 1024, 'z');
    std::vector<ServerChunk> chunks{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", 0}};
    // 16 chunks of 1 MiB make 16,777,216 bytes, which is exactly the cap; the "!" added afterwards
    // is the one byte too many.
    for (int i = 0; i < 16; ++i)
        chunks.push_back({mib, 0});
    chunks.push_back({"!", 0});
    // The second script is the same reply without its last chunk, so the two requests differ by a
    // single byte.
    LoopbackServer server({{"\r\n\r\n", chunks, ServerEnd::kClose}, {"\r\n\r\n", {chunks.begin(), chunks.end() - 1}, ServerEnd::kClose}});
    auto w = MakeWorker();
    // The largest possible maximum leaves the worker's own cap as the one limit that can end the
    // body.
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, INT32_MAX), 0);
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(1), HttpWorker::kStatusFailed);
    // The bytes already collected are dropped when the cap is passed.
    EXPECT_EQ(w->Response().GetLength(), 0);
    // Exactly at the cap is still whole.
    ASSERT_EQ(w->Get(2, CString8(Url(server, "/").c_str()), nullptr, INT32_MAX), 0);
    WaitIdle(*w);
    EXPECT_EQ(w->GetStatus(2), HttpWorker::kStatusDone);
    EXPECT_EQ(w->GetReceivedLength(), HttpWorker::kMaxResponse);
}

TEST_F(HttpWorkerTest, TheMailboxKeepsTheOrderOfCompletion)
{
    hostFake.machine = true;
    // The slow server answers only once the fast request's completion has been taken.
    std::atomic<bool> fastTaken{false};
    LoopbackServer slow({{"\r\n\r\n",
                          {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ns", 0, [&] { return fastTaken.load(); }}},
                          ServerEnd::kClose}});
    LoopbackServer fast({Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nf")});
    // Two workers, because one refuses a second request while it is busy.
    std::vector<std::unique_ptr<HttpWorker>> pool;
    pool.push_back(MakeWorker());
    pool.push_back(MakeWorker());
    // The slow request is queued first and must still come out last. That makes the order of
    // completion differ from the order of queuing.
    ASSERT_EQ(pool[0]->Get(0x10001, CString8(Url(slow, "/").c_str()), nullptr, 10), 0);
    ASSERT_EQ(pool[1]->Get(0x10002, CString8(Url(fast, "/").c_str()), nullptr, 10), 0);
    // Each completion carries the outcome the worker saw at the request's end: the code when done.
    std::vector<std::pair<int32_t, int32_t>> outcomes;
    auto drain = [&] {
        hostFake.mailbox.Drain([&](int32_t id, int32_t outcome) {
            outcomes.emplace_back(id, outcome);
            // Taking the fast completion is what releases the slow server's reply, so the order
            // rests on this step and not on timing.
            if (id == 0x10002)
                fastTaken = true;
        });
    };
    testsupport::WaitUntil([&] {
        drain();
        return outcomes.size() >= 2;
    });
    ASSERT_EQ(outcomes.size(), 2u);
    // A 404 is a finished request like another: the outcome is its code, not a failure.
    EXPECT_EQ(outcomes[0], std::make_pair(0x10002, 404));
    EXPECT_EQ(outcomes[1], std::make_pair(0x10001, 200));
}

// On the virtual clock a request runs to its end before the caller goes on, however slowly the
// server answers: its status, received count and completion are there in the frame that queued it.
TEST_F(HttpWorkerTest, OnTheVirtualClockRequestsEndAtTheSameFrameOnEveryRun)
{
    hostFake.machine = true;
    // Three scripts per server, one for each call of run below.
    LoopbackServer slow({{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 0}, {"slow", 300}}, ServerEnd::kClose},
                         {"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 0}, {"slow", 300}}, ServerEnd::kClose},
                         {"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 0}, {"slow", 300}}, ServerEnd::kClose}});
    LoopbackServer fast({Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nf"),
                         Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nf"),
                         Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nf")});
    // Per frame: the slow request's status and received count, then what the mailbox delivered.
    using Trace = std::vector<std::string>;
    auto run = [&] {
        Trace trace;
        host::UseVirtualClock(0xFFFFFF00u);
        {
            std::vector<std::unique_ptr<HttpWorker>> pool;
            pool.push_back(MakeWorker());
            pool.push_back(MakeWorker());
            // EXPECT and not ASSERT: the lambda returns a value, and a fatal assertion needs a
            // function that returns void.
            EXPECT_EQ(pool[0]->Get(1, CString8(Url(slow, "/").c_str()), nullptr, 10), 0);
            EXPECT_EQ(pool[1]->Get(2, CString8(Url(fast, "/").c_str()), nullptr, 10), 0);
            for (int frame = 0; frame < 4; ++frame) {
                std::string line = std::to_string(frame) + ": " + std::to_string(pool[0]->GetReceivedLength()) + " " +
                                   std::to_string(pool[0]->GetStatus(1));
                // Drained once a frame, so the frame in which a completion shows up is part of the
                // trace.
                hostFake.mailbox.Drain([&](int32_t id, int32_t) { line += " id" + std::to_string(id); });
                trace.push_back(line);
                host::Sleep(33);
            }
        }
        host::UseRealClock();
        return trace;
    };
    const Trace first = run();
    // Frame 0 already has the 4 bytes and both completions, in spite of the 300 ms the server
    // waits. The ids come in the order of queuing, since the first Get had run to its end before
    // the second began. The status repeats because a finished request goes on reading as done.
    EXPECT_EQ(first, (Trace{"0: 4 30 id1 id2", "1: 4 30", "2: 4 30", "3: 4 30"}));
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(run(), first);
    }
}

TEST_F(HttpWorkerTest, OutsideMachineModeNothingIsPosted)
{
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\n\r\n")});
    auto w = MakeWorker();
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, 10), 0);
    WaitIdle(*w);
    // Time for a late completion to turn up, so that an empty mailbox means more than a check made
    // too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(hostFake.mailbox.IsEmpty());
}

TEST_F(HttpWorkerTest, DestroyingABusyWorkerEndsItsReceive)
{
    // Posting is switched on, so the empty mailbox at the end is due to the destruction and not to
    // the mode.
    hostFake.machine = true;
    // A receive left to itself would wait a minute: the destruction must end it well before.
    host::SetSocketTimeouts({2000, 60000});
    LoopbackServer server({{"", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\na", 0}}, ServerEnd::kHold}});
    auto w = MakeWorker();
    ASSERT_EQ(w->Get(1, CString8(Url(server, "/").c_str()), nullptr, 100), 0);
    // The head is in; the body's read waits.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return w->GetContentLength() == 10; }));
    EXPECT_TRUE(w->IsBusy());
    const auto start = std::chrono::steady_clock::now();
    // Destruction has to break off the waiting read. The limit of 30 seconds is half the idle time
    // set above, so a read that merely timed out would fail the check.
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(hostFake.mailbox.IsEmpty());  // no completion from a worker being destroyed
}

TEST_F(HttpWorkerTest, ManyRequestsLeaveNoDescriptorOpen)
{
    std::vector<ConnectionScript> scripts(12, Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    // Counted before the server and the worker exist, and again after the inner scope has
    // destroyed both, so what is compared is what they left behind.
    const int before = testsupport::OpenDescriptorCount();
    {
        LoopbackServer server(scripts);
        auto w = MakeWorker();
        // One worker serves all twelve requests in turn. A socket left open by each would add up
        // to a clear difference.
        for (int32_t i = 0; i < 12; ++i) {
            ASSERT_EQ(w->Get(i, CString8(Url(server, "/").c_str()), nullptr, 10), 0);
            WaitIdle(*w);
            EXPECT_EQ(w->GetStatus(i), HttpWorker::kStatusDone);
        }
    }
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

}  // namespace
