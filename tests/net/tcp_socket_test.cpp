// TCP sockets and their streams against the scripted loopback server; names resolve through a
// table, so no query leaves the machine.
#include "net/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/socket.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;

// GoogleTest builds a new fixture for each test, so loopback_ is in place before the first
// Connect, and it goes only after the sockets and servers local to the test body are destroyed.
class TcpSocketTest : public ::testing::Test {
protected:
    testsupport::LoopbackHost loopback_;

    // Collects bytes until ReadByte answers a negative number. The result is kept in an int so
    // that a byte of 0xFF (255) is not taken for the end, -1. A server that holds its connection
    // ends the loop only at the idle time.
    static std::string ReadAll(InputStream* in)
    {
        std::string text;
        for (int b; (b = in->ReadByte()) >= 0;)
            text += static_cast<char>(b);
        return text;
    }
};

TEST_F(TcpSocketTest, AHostThatDoesNotResolveKeepsItsSocketUntilClose)
{
    testsupport::LogCapture log;
    TCPSocket socket;
    EXPECT_FALSE(socket.Connect(CString8("nowhere.test"), 80));
    EXPECT_TRUE(log.Saw("TCPSocket::Connect() hostent == NULL error (1)")) << log.All();
    EXPECT_EQ(socket.GetInputStream(), nullptr);
    // Counted after the failed Connect, while the socket still holds its descriptor; Close then
    // has to give back exactly that one.
    const int before = testsupport::OpenDescriptorCount();
    socket.Close();
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before - 1);
    EXPECT_EQ(socket.GetHandle(), -1);
}

TEST_F(TcpSocketTest, ARefusedConnectionIsLoggedWithItsText)
{
    const testsupport::RefusedPort refused;
    const int port = refused.Port();
    testsupport::LogCapture log;
    TCPSocket socket;
    EXPECT_FALSE(socket.Connect(CString8("loopback.test"), port));
    // 111 is Linux's ECONNREFUSED, so both the number and the text are that platform's.
    EXPECT_TRUE(log.Saw("TCPSocket::Connect() failed (111): Connection refused")) << log.All();
    EXPECT_FALSE(socket.Connect(CString8("loopback.test"), 0));
}

TEST_F(TcpSocketTest, BytesBothWays)
{
    // The answer comes in two pieces with a pause between them, so ReadAll has to go on past
    // "pong" and stop only at the close.
    LoopbackServer server({{"ping\r\n", {{"pong", 0}, {" and more", 30}}, ServerEnd::kClose}});
    TCPSocket socket;
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    // The address is in host order, with the first octet in the high byte: 0x7F is 127.
    EXPECT_EQ(socket.GetPeerAddress(), 0x7F000001u);
    OutputStream* out = socket.GetOutputStream();
    const std::string request = "ping\r\n";
    out->Write(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int>(request.size()));
    out->Flush();
    InputStream* in = socket.GetInputStream();
    EXPECT_EQ(ReadAll(in), "pong and more");
    // The end of the connection closes the stream for ReadByte.
    EXPECT_TRUE(in->IsClosed());
    EXPECT_EQ(server.Requests().at(0), "ping\r\n");
}

TEST_F(TcpSocketTest, ReadAnswersWhatArrivedAndLeavesTheStreamOpen)
{
    LoopbackServer server({{"", {{"abc", 0}}, ServerEnd::kClose}});
    TCPSocket socket;
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    uint8_t buffer[16] = {};
    InputStream* in = socket.GetInputStream();
    // Read gives a short count, 3 of 16, rather than waiting for the buffer to fill.
    EXPECT_EQ(in->Read(buffer, 16), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_FALSE(in->IsClosed());
    // The server has closed by now. Read reports that as 0, whereas ReadByte answers -1 and closes
    // the stream.
    EXPECT_EQ(in->Read(buffer, 16), 0);
}

TEST_F(TcpSocketTest, AvailableQueuesEverySegmentThatArrived)
{
    // The segments hold 4 + 4 + 5 = 13 bytes, the total awaited below.
    LoopbackServer server({{"", {{"one,", 0}, {"two,", 20}, {"three", 20}}, ServerEnd::kHold}});
    TCPSocket socket;
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    InputStream* in = socket.GetInputStream();
    // The server sends the three segments in real time.
    testsupport::WaitUntil([&] { return in->Available() >= 13; });
    EXPECT_EQ(in->Available(), 13);
    // Peek counts from zero in the queued bytes: offsets 0 to 3 are "one,", so 4 is the first byte
    // of the second segment. Available must have queued the segments in order without consuming
    // them.
    EXPECT_EQ(in->Peek(4), 't');
}

TEST_F(TcpSocketTest, ASilentServerEndsTheReceiveAfterTheIdleTime)
{
    host::SetSocketTimeouts({2000, 200});
    LoopbackServer server({{"", {{"x", 0}}, ServerEnd::kHold}});
    TCPSocket socket;
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    InputStream* in = socket.GetInputStream();
    EXPECT_EQ(in->ReadByte(), 'x');
    // The server holds the connection open, so this -1 comes from the timeout and not from a
    // close. The caller sees the same result for both.
    EXPECT_EQ(in->ReadByte(), -1);
    EXPECT_TRUE(in->IsClosed());
}

TEST_F(TcpSocketTest, AbortFromAnotherThreadEndsABlockedRead)
{
    LoopbackServer server({{"", {}, ServerEnd::kHold}});
    // Held by pointer so that the deletion can run on a thread of its own, with a limit on the
    // wait for it.
    auto socket = std::make_unique<TCPSocket>();
    ASSERT_TRUE(socket->Connect(CString8("loopback.test"), server.Port()));
    auto reading = std::async(std::launch::async, [&] {
        uint8_t buffer[8];
        return socket->GetInputStream()->Read(buffer, 8);
    });
    // Gives the reader time to block. The zero wait that follows shows it is still inside Read, so
    // the abort meets a read under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    socket->Abort();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // An aborted read answers 0, just as the end of a connection does.
    EXPECT_EQ(reading.get(), 0);
    // Deleting the socket and its streams completes.
    auto deleting = std::async(std::launch::async, [&] { socket.reset(); });
    EXPECT_EQ(deleting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// An abort that comes while a connect is under way (a request cancelled as it starts) has no
// connection to shut down yet: the connect fails, rather than the request going on unseen for as
// long as its server sends; ClearAbort lets the next one go ahead.
TEST_F(TcpSocketTest, AnAbortDuringTheConnectFailsIt)
{
    // Connect calls EnsureNetwork on its own thread, so the abort falls inside the connect on
    // every run, without a race between threads.
    struct AbortingConnector : NetworkConnector {
        TCPSocket* socket = nullptr;
        void EnsureNetwork(const CString8&) override { socket->Abort(); }
    } connector;
    // One script for each of the three Connect calls, enough even if a failing one reaches the
    // server.
    LoopbackServer server(std::vector<ConnectionScript>(3, {"", {{"x", 0}}, ServerEnd::kHold}));
    TCPSocket socket;
    connector.socket = &socket;
    SetNetworkConnector(&connector);
    EXPECT_FALSE(socket.Connect(CString8("loopback.test"), server.Port()));
    // The connector is a local object, so the global pointer to it is taken back before the next
    // Connect.
    SetNetworkConnector(nullptr);
    EXPECT_EQ(socket.GetHandle(), -1);
    // The abort outlives the connect that it failed: a second try fails too, though no connector
    // aborts it.
    EXPECT_FALSE(socket.Connect(CString8("loopback.test"), server.Port())) << "until cleared";
    socket.ClearAbort();
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    EXPECT_EQ(socket.GetInputStream()->ReadByte(), 'x');
}

TEST_F(TcpSocketTest, AfterShutdownNothingIsSentOrReceived)
{
    // The text is sent with a delay, so the shutdown comes before it.
    LoopbackServer server({{"", {{"late", 100}}, ServerEnd::kHold}});
    TCPSocket socket;
    ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
    OutputStream* out = socket.GetOutputStream();
    InputStream* in = socket.GetInputStream();
    out->Write(reinterpret_cast<const uint8_t*>("sent"), 4);
    out->Flush();
    socket.Shutdown();
    out->Write(reinterpret_cast<const uint8_t*>("never"), 5);
    out->Flush();
    EXPECT_EQ(in->Available(), -1);
    EXPECT_EQ(in->ReadByte(), -1);
    // The server records what it receives in its own time, so the test waits for the first bytes
    // before it compares. "never" must not be among them.
    testsupport::WaitUntil([&] { return !server.Requests().empty() && !server.Requests()[0].empty(); });
    EXPECT_EQ(server.Requests().at(0), "sent");
}

TEST_F(TcpSocketTest, ManyConnectionsLeaveNoDescriptorOpen)
{
    // Two connections a turn: the first is closed by the second Connect.
    std::vector<ConnectionScript> scripts(40, {"", {{"hi", 0}}, ServerEnd::kClose});
    // Taken before the server exists, so the server has to be stopped before the last count or its
    // own descriptors would be included.
    const int before = testsupport::OpenDescriptorCount();
    LoopbackServer server(scripts);
    for (int i = 0; i < 20; ++i) {
        TCPSocket socket;
        ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));
        ASSERT_TRUE(socket.Connect(CString8("loopback.test"), server.Port()));  // closes the first
        // "hi" exactly once: nothing of the first connection's answer is left over in the second's
        // stream.
        EXPECT_EQ(ReadAll(socket.GetInputStream()), "hi");
    }
    server.Stop();  // the server's own ends of the connections
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

}  // namespace
