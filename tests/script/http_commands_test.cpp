// The HTTP requests of escape 0xF0 against the scripted loopback server: bodies packed in the
// bytecode and sent, replies copied into it on the UI thread at the first status 30, headers,
// cancelling, two objects on one worker, the encrypted mode, module loads and hostile texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/socket.h"
#include "net/aes_cipher.h"
#include "net/http_worker.h"
#include "tests/script/media_rig.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

using namespace mediarig;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;

namespace {

constexpr uint8_t kNet = 0xF0;
constexpr uint8_t kCode = 10;  // the globals that http_status writes
constexpr uint8_t kLength = 11;
constexpr uint8_t kCursor = 3;
// Where each frame's poll runs: http_status and a yield.
constexpr uint32_t kPollAt = 200;

ConnectionScript Reply(const std::string& text, ServerEnd end = ServerEnd::kClose, int delayMs = 0)
{
    return {"\r\n\r\n", {{text, delayMs}}, end};
}

std::string Ok(const std::string& body, const std::string& headers = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

std::vector<uint8_t> Get(int32_t dest, int max)
{
    return Cat({{kEsc, kNet, 128, 2}, Le(static_cast<uint32_t>(dest), 3), {static_cast<uint8_t>(max)}});
}

std::vector<uint8_t> Post(int32_t body, int length, int32_t dest, int max)
{
    return Cat({{kEsc, kNet, 129, 2}, Le(static_cast<uint32_t>(body), 3), {static_cast<uint8_t>(length)},
                Le(static_cast<uint32_t>(dest), 3), {static_cast<uint8_t>(max)}});
}

class HttpCommands : public MediaTest {
protected:
    testsupport::LoopbackHost loopback_;

    HttpCommands()
    {
        h.services.netState = &h.scene().net;
        h.services.deleteHttpWorkers = [this] {
            h.services.worker = nullptr;
            worker.reset();
        };
        h.AddObject(1);
    }
    ~HttpCommands() override
    {
        h.services.deleteHttpWorkers = nullptr;
        h.services.worker = nullptr;
        worker.reset();
    }
    // A worker selected for the scripts; line 0 (id 2) the server's URL with the path.
    void UseServer(std::vector<ConnectionScript> scripts, const std::string& path = "/q")
    {
        server = std::make_unique<LoopbackServer>(std::move(scripts));
        worker = std::make_unique<HttpWorker>(&h.services.settings, &h.services);
        h.services.worker = worker.get();
        UseLines({{testsupport::LoopbackUrl(*server, path), 80},
                  {"", 40},
                  {"X-Reply", 20},
                  {"", 40},
                  {"0123456789abcdef", 20},
                  {"", 2},
                  {"abc", 10},
                  {"bad\rvalue", 20}});
    }
    // The code at 0, the poll at kPollAt, data at kDataAt.
    void Start(std::vector<uint8_t> code, const std::vector<uint8_t>& data = {})
    {
        code.push_back(kYield);
        code.resize(kPollAt, 0);
        code.insert(code.end(), {kEsc, kNet, 130, kCode, kLength, kYield});
        code.resize(kDataAt, 0);
        code.insert(code.end(), data.begin(), data.end());
        h.Load(code);
        h.Object(0).Run(0);
    }
    // Runs code as object i over the bytecode as it stands (at kPollAt + 6, behind the poll).
    void RunAs(int i, const std::vector<uint8_t>& code)
    {
        CBuffer<u8>& bytes = h.script().bytecode;
        for (size_t k = 0; k < code.size(); ++k)
            bytes.At(static_cast<int32_t>(kPollAt + 6 + k)) = code[k];
        bytes.At(static_cast<int32_t>(kPollAt + 6 + code.size())) = kYield;
        h.Object(i).pc = kPollAt + 6;
        h.Object(i).Run(i);
    }
    // One poll by object i.
    int32_t Poll(int i = 0)
    {
        h.Object(i).pc = kPollAt;
        h.Object(i).Run(i);
        return h.Object(i).accumulator;
    }
    // Polls until the request ends: the worker runs on real time.
    int32_t PollUntilEnd(int i = 0)
    {
        int32_t f = 0;
        testsupport::WaitUntil([&] {
            f = Poll(i);
            return f == 30 || f == 10 || f == 20 || f == -1;
        });
        return f;
    }
    std::string Request(size_t i = 0)
    {
        const auto requests = server->Requests();
        return i < requests.size() ? requests[i] : std::string();
    }

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<HttpWorker> worker;
};

// Packs a body, posts it, polls each frame, unpacks the reply and reads a header.
TEST_F(HttpCommands, PostPackAndUnpack)
{
    UseServer({Reply(Ok(std::string("\x00\x2A\x03xyz", 6), "X-Reply: yes\r\n"))});
    G(kCursor) = 0;
    // Body at kDataAt: "abc" as a length-prefixed string and the short 0x0102; the reply at
    // kDataAt + 16.
    Start(Cat({{kEsc, kNet, 21, 8}, Le(kDataAt, 3), {kCursor, 16}, {kEsc, kNet, 23}, Le(0x0102, 2), Le(kDataAt, 3),
               {kCursor}, Post(kDataAt, 6, kDataAt + 16, 32)}),
          std::vector<uint8_t>(48, 0xEE));
    EXPECT_EQ(G(kCursor), 6);
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(G(kCode), 200);
    EXPECT_EQ(G(kLength), 6);
    EXPECT_NE(Request().find("POST /q HTTP/1.1"), std::string::npos) << Request();
    EXPECT_NE(Request().find(std::string("\r\n\r\n\x03" "abc\x01\x02", 10)), std::string::npos) << Request();
    EXPECT_EQ(Request().find("Encrypted"), std::string::npos);
    EXPECT_EQ(Data(16, 7), (std::vector<uint8_t>{0, 0x2A, 3, 'x', 'y', 'z', 0xEE}));
    // Unpack: the short and the string, then the header.
    G(kCursor) = 0;
    RunAs(0, Cat({{kEsc, kNet, 19}, Le(kDataAt + 16, 3), {kCursor, 4}, {kEsc, kNet, 17}, Le(kDataAt + 16, 3),
                  {kCursor, 3}, {kEsc, kNet, 132, 4, 5}}));
    EXPECT_EQ(G(4), 42);
    EXPECT_EQ(Line(1), "xyz");
    EXPECT_EQ(F(), 3);
    EXPECT_EQ(Line(3), "yes");
    // A later poll repeats 30 and the length, and copies nothing again.
    h.script().bytecode.At(kDataAt + 16) = 0x77;
    EXPECT_EQ(Poll(), 30);
    EXPECT_EQ(G(kLength), 6);
    EXPECT_EQ(Data(16, 1), (std::vector<uint8_t>{0x77}));
}

// A body goes to its destination once the worker has it, without a poll: at the start of the
// next tick, or before the worker takes another object's request, which would drop it. The
// later poll reports it once with its length; a request that failed delivers nothing.
TEST_F(HttpCommands, BodiesArriveWithoutAPoll)
{
    UseServer({Reply(Ok("first")), Reply(Ok("second")),
               {"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nCont", 0}}, ServerEnd::kClose}});
    Start(Get(kDataAt, 8), std::vector<uint8_t>(24, 0xEE));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->IsBusy(); }));
    RunAs(1, Get(kDataAt + 8, 8));
    EXPECT_EQ(Data(0, 6), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', 0xEE}));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->IsBusy(); }));
    EXPECT_EQ(Data(8, 1), (std::vector<uint8_t>{0xEE}));
    DeliverHttpBodies(h.script());
    EXPECT_EQ(Data(8, 7), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd', 0xEE}));
    EXPECT_EQ(Poll(1), 30);
    EXPECT_EQ(G(kLength), 6);
    h.script().bytecode.At(kDataAt + 8) = 0x77;
    DeliverHttpBodies(h.script());
    EXPECT_EQ(Data(8, 1), (std::vector<uint8_t>{0x77}));

    RunAs(1, Get(kDataAt + 16, 8));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->IsBusy(); }));
    DeliverHttpBodies(h.script());
    EXPECT_EQ(Data(16, 8), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(Poll(1), 10);
}

// The reply is cut to max and to the end of the bytecode.
TEST_F(HttpCommands, RepliesAreClamped)
{
    UseServer({Reply(Ok("0123456789")), Reply(Ok("0123456789"))});
    Start(Get(kDataAt, 4), std::vector<uint8_t>(16, 0xEE));
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(G(kLength), 4);
    EXPECT_EQ(Data(0, 5), (std::vector<uint8_t>{'0', '1', '2', '3', 0xEE}));
    // dest 13 of 16 bytes: three fit.
    Start(Get(kDataAt + 13, 100), std::vector<uint8_t>(16, 0xEE));
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(G(kLength), 3);
    EXPECT_EQ(Data(12, 4), (std::vector<uint8_t>{0xEE, '0', '1', '2'}));
}

// A body shorter than its announced length, sent in two writes with a pause, delivers what
// came; a connection closed inside the head fails and leaves the bytecode and the variables.
TEST_F(HttpCommands, ShortBodiesAndEarlyCloses)
{
    UseServer({{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nab", 0}, {"cd", 40}}, ServerEnd::kClose},
               {"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nCont", 0}}, ServerEnd::kClose}});
    Start(Get(kDataAt, 16), std::vector<uint8_t>(16, 0xEE));
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(G(kCode), 200);
    EXPECT_EQ(G(kLength), 4);
    EXPECT_EQ(Data(0, 5), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0xEE}));

    G(kCode) = 55;
    G(kLength) = 66;
    Start(Get(kDataAt, 16), std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(PollUntilEnd(), 10);
    EXPECT_EQ(G(kCode), 55);
    EXPECT_EQ(G(kLength), 66);
    EXPECT_EQ(Data(0, 16), std::vector<uint8_t>(16, 0xEE));
}

// While object 0's request runs object 1 sees -20 and keeps its variables; a second request is
// refused and the first one goes on.
TEST_F(HttpCommands, TwoObjectsOnOneWorker)
{
    // The reply waits until object 1 has had its turns, however slowly the test runs.
    // Shared: the fixture's server outlives this body.
    const auto reply = std::make_shared<std::atomic<bool>>(false);
    UseServer({{"\r\n\r\n", {{Ok("late"), 0, [reply] { return reply->load(); }}}, ServerEnd::kClose}});
    Start(Get(kDataAt, 16), std::vector<uint8_t>(16, 0xEE));
    G(kCode) = 55;
    G(kLength) = 66;
    EXPECT_EQ(Poll(1), -20);
    EXPECT_EQ(G(kCode), 55);
    EXPECT_EQ(G(kLength), 66);
    RunAs(1, Get(kDataAt + 8, 4));
    EXPECT_EQ(Poll(1), -20);
    *reply = true;
    ASSERT_EQ(PollUntilEnd(0), 30);
    EXPECT_EQ(G(kLength), 4);
    EXPECT_EQ(Data(0, 4), (std::vector<uint8_t>{'l', 'a', 't', 'e'}));
    EXPECT_EQ(Data(8, 4), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(server->Accepted(), 1);
}

TEST_F(HttpCommands, Cancel)
{
    UseServer({Reply("", ServerEnd::kHold)});
    Start(Get(kDataAt, 16), std::vector<uint8_t>(16, 0xEE));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server->Accepted() > 0; }));
    RunAs(0, {kEsc, kNet, 133});
    const int32_t first = Poll();
    EXPECT_TRUE(first == -10 || first == 20) << first;
    EXPECT_EQ(PollUntilEnd(), 20);
    EXPECT_EQ(Data(0, 1), (std::vector<uint8_t>{0xEE}));
}

// With a key every request says so, the POST body goes out enciphered and zero-padded, and the
// reply is deciphered on its way into the bytecode; an empty key turns the mode off.
TEST_F(HttpCommands, EncryptedRoundTrip)
{
    const char* key = "0123456789abcdef";
    std::vector<uint8_t> plain(16, 0);
    std::copy_n("secret reply!", 13, plain.begin());
    std::vector<uint8_t> sealed(16);
    AesCipher cipher;
    ASSERT_EQ(cipher.Encrypt(plain.data(), key, sealed.data(), 16, 16), 1);
    UseServer({Reply(Ok(std::string(sealed.begin(), sealed.end()))), Reply(Ok("clear"))});
    std::vector<uint8_t> data(64, 0xEE);
    for (int i = 0; i < 20; ++i)
        data[static_cast<size_t>(i)] = static_cast<uint8_t>('A' + i);
    Start(Cat({{kEsc, kNet, 139, 6}, Post(kDataAt, 20, kDataAt + 32, 32)}), data);
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(G(kLength), 16);
    EXPECT_EQ(Data(32, 16), plain);
    const std::string request = Request();
    EXPECT_NE(request.find("Encrypted: true"), std::string::npos) << request;
    EXPECT_NE(request.find("CONTENT-LENGTH: 32"), std::string::npos) << request;
    std::vector<uint8_t> expected(32);
    ASSERT_EQ(cipher.Encrypt(data.data(), key, expected.data(), 20, 32), 1);
    EXPECT_NE(request.find(std::string(expected.begin(), expected.end())), std::string::npos);
    EXPECT_EQ(request.find("ABCDEFGHIJ"), std::string::npos);

    Start(Cat({{kEsc, kNet, 139, 7}, Get(kDataAt, 8)}), std::vector<uint8_t>(8, 0xEE));
    ASSERT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(Data(0, 5), (std::vector<uint8_t>{'c', 'l', 'e', 'a', 'r'}));
    EXPECT_EQ(Request(1).find("Encrypted"), std::string::npos) << Request(1);
}

// URLs and header values holding CR or LF never reach the server; a body outside the bytecode
// fails the request.
TEST_F(HttpCommands, RefusedRequestsReportFailure)
{
    UseServer({Reply(Ok("x")), Reply(Ok("y"))}, "/q\r\nX-Injected: 1");
    Start(Get(kDataAt, 8), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(PollUntilEnd(), 10);
    EXPECT_EQ(server->Accepted(), 0);

    UseServer({Reply(Ok("x"))});
    Start(Post(kDataAt + 4, 10, kDataAt, 8), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(PollUntilEnd(), 10);
    Start(Post(-1, 2, kDataAt, 8), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(PollUntilEnd(), 10);
    // A header value with a line break is never sent; the request goes out without it.
    Start(Cat({{kEsc, kNet, 131, 4, 9}, {kEsc, kNet, 131, 4, 8}, Get(kDataAt, 8)}), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(PollUntilEnd(), 30);
    EXPECT_EQ(Request().find("bad"), std::string::npos) << Request();
    EXPECT_NE(Request().find("abc"), std::string::npos) << Request();
}

// Without a worker every HTTP command reads its operands; status answers -1.
TEST_F(HttpCommands, NoWorker)
{
    UseLines({{"http://loopback.test:1/", 40}, {"keep", 10}});
    G(5) = 0;
    F() = 9;
    Run(Cat({Get(kDataAt, 4), Post(kDataAt, 2, kDataAt, 4), {kEsc, kNet, 131, 2, 2}, {kEsc, kNet, 132, 2, 3},
             {kEsc, kNet, 133}, {0x03, 5}, Le(0x1234, 2)}));
    EXPECT_EQ(G(5), 0x1234);
    EXPECT_EQ(F(), 9);
    EXPECT_EQ(Line(1), "keep");
    G(kCode) = 55;
    Run({kEsc, kNet, 130, kCode, kLength});
    EXPECT_EQ(F(), -1);
    EXPECT_EQ(G(kCode), 55);
}

// A module load deletes the workers before the new bytecode arrives: the old request's reply
// never lands in it.
TEST_F(HttpCommands, ModuleLoadDuringARequest)
{
    UseServer({Reply(Ok("reply"), ServerEnd::kClose, 200)});
    Start(Get(kDataAt, 8), std::vector<uint8_t>(8, 0xEE));
    // "allscripts1.bin": two header bytes, module 0 at offset 3, its length, a byte, the code.
    std::string file = {0, 0, 3, 0, 0, static_cast<char>(0x00), 0x01, 0, 0, 0};
    file += std::string(256, '\0');
    std::ofstream(h.folder.Path() + "/allscripts1.bin", std::ios::binary) << file;
    ASSERT_TRUE(LoadScriptModule(h.scene(), h.script(), 0));
    EXPECT_EQ(h.services.worker, nullptr);
    EXPECT_EQ(h.services.httpWorkerDeletions, 1);
    EXPECT_TRUE(h.script().httpRequests.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const CBuffer<u8>& code = h.script().bytecode;
    ASSERT_EQ(code.GetLength(), 256);
    for (int32_t i = 0; i < code.GetLength(); ++i)
        ASSERT_EQ(code.GetData()[i], 0) << i;
}

}  // namespace
