/*
 * Runs the network stream reader against scripted servers on the loopback address and tests its
 * parsers directly. A test builds a body with Audio and Frame, wraps it with Reply into a
 * connection script, connects a reader to the server and compares what ReadAll returns with the
 * audio that went in; titles are collected from the message queue. Further tests cover failed
 * connections, redirects, stopping from another thread, silence and a reader nobody drains.
 * IcyMetadata and IcyHead are then fed by hand, because the places where their input is split can
 * be chosen exactly there.
 */
#include "audio/net_stream_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/message_queue.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerChunk;
using testsupport::ServerEnd;
using testsupport::WaitUntil;

// Short waits: a turn of 20 ms, 1.5 s to connect, 0.5 s of silence, reads in 10 ms turns.
class NetStreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timings are shared by the whole process, so they are saved here and put back in
        // TearDown; otherwise later tests would run with these short waits.
        saved_ = GetNetStreamTimings();
        SetNetStreamTimings({20, 1500, 500, 10});
    }
    void TearDown() override { SetNetStreamTimings(saved_); }

private:
    NetStreamTimings saved_;
};

// Widening character by character is correct for ASCII, which is what these tests pass.
std::u16string Url(int port, const std::string& rest = "/")
{
    const std::string text = "http://127.0.0.1:" + std::to_string(port) + rest;
    return std::u16string(text.begin(), text.end());
}

// Repeatable pseudo-random bytes: the same seed gives the same start whatever the length, so a
// lost, repeated or shifted byte shows up in a comparison.
std::string Audio(size_t n, uint32_t seed = 7)
{
    std::string bytes(n, '\0');
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits from the upper part of the state, since the low bits of such a generator
        // repeat after short periods.
        b = static_cast<char>(seed >> 23);
    }
    return bytes;
}

// Icy framing: after every `interval` audio bytes a length byte and its text, padded to 16.
std::string Frame(const std::string& audio, size_t interval, const std::vector<std::string>& texts)
{
    std::string out;
    size_t block = 0;
    for (size_t at = 0; at < audio.size(); at += interval) {
        out += audio.substr(at, interval);
        // A short last piece gets no metadata block. Audio that ends exactly on an interval does
        // get one, because the block follows each complete interval.
        if (at + interval > audio.size())
            break;
        // Once the texts run out the blocks are empty: a single length byte of 0 and no text.
        const std::string text = block < texts.size() ? texts[block] : "";
        ++block;
        // Rounds up to units of 16 bytes: 16 characters give 1, 17 give 2, none give 0.
        const size_t length = (text.size() + 15) / 16;
        out += static_cast<char>(length);
        out += text + std::string(length * 16 - text.size(), '\0');
    }
    return out;
}

ConnectionScript Reply(const std::string& head, const std::string& body, ServerEnd end = ServerEnd::kClose)
{
    ConnectionScript script;
    // The server holds its answer until the blank line that ends the request has come in.
    script.waitFor = "\r\n\r\n";
    // Head and body form one chunk, so the first audio bytes may reach the reader together with
    // the end of the head.
    script.chunks.push_back({head + body, 0});
    script.end = end;
    return script;
}

std::string ReadAll(CNetStreamReader& reader)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        const bool ok = reader.Read(buffer, sizeof buffer, &got);
        // Appended before the result is checked, so that bytes delivered along with the final
        // failure are not lost.
        out.append(buffer, got);
        if (!ok)
            return out;
    }
}

std::vector<std::u16string> Titles(host::MessageQueue& queue)
{
    std::vector<std::u16string> titles;
    host::Message message;
    while (queue.Peek(message)) {
        // Other messages are taken off the queue and dropped, so call this after anything else of
        // interest has been read.
        if (message.id != host::WM_STREAM_TITLE)
            continue;
        std::u16string title;
        // The payload is UTF-16 with the low byte first and no terminator; the bound i + 1 keeps
        // the pair inside it.
        for (size_t i = 0; i + 1 < message.payload.size(); i += 2)
            title += static_cast<char16_t>(message.payload[i] | (message.payload[i + 1] << 8));
        titles.push_back(title);
    }
    return titles;
}

TEST_F(NetStreamReaderTest, RequestIsExactAndAStreamWithoutMetadataPassesWhole)
{
    const std::string audio = Audio(50000);
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", audio)});
    CNetStreamReader reader;
    // The escapes must reach the server as typed: %41 is not turned into A, nor %20 into a space.
    ASSERT_TRUE(reader.SetUrl(Url(server.Port(), "/live%20one?x=%41")));
    ASSERT_TRUE(reader.Connect());
    EXPECT_FALSE(reader.HasIcyName());
    EXPECT_EQ(ReadAll(reader), audio);
    // The server closed the connection, which counts as the end of the stream; a connection ended
    // by silence does not, as a later test shows.
    EXPECT_TRUE(reader.IsEndOfStream());
    EXPECT_FALSE(reader.IsConnected());
    ASSERT_EQ(server.Requests().size(), 1u);
    // The comparison covers the whole request, so header order and spacing matter. The Host line
    // carries no port although the server listens on another one than 80.
    EXPECT_EQ(server.Requests()[0],
              "GET /live%20one?x=%41 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\nIcy-MetaData:1\r\nUser-Agent: Unknown\r\n\r\n");
}

TEST_F(NetStreamReaderTest, IcyStatusMetadataAndTitlesOnce)
{
    // Five complete intervals and a rest of 123 bytes: the stream has five metadata blocks, the
    // fifth empty because there are four texts, and nothing after the rest.
    const std::string audio = Audio(16000 * 5 + 123);
    const std::string body = Frame(audio, 16000, {"StreamTitle='First Song';StreamUrl='x';", "",
                                                  "StreamTitle='Second';", "StreamTitle=Bare;"});
    LoopbackServer server({Reply("ICY 200 OK\r\nicy-name:Test Radio\r\nicy-metaint:16000\r\n\r\n", body)});
    // Declared before the reader, which is given its address, so the queue is destroyed after the
    // reader.
    host::MessageQueue queue;
    CNetStreamReader reader;
    reader.SetNotifyWindow(&queue);
    ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
    ASSERT_TRUE(reader.Connect());
    EXPECT_TRUE(reader.HasIcyName());
    EXPECT_EQ(ReadAll(reader), audio);
    // "Bare" has no quote: the title starts 13 characters after the match all the same.
    EXPECT_EQ(Titles(queue), (std::vector<std::u16string>{u"First Song", u"Second", u"are"}));
}

TEST_F(NetStreamReaderTest, TheHeadByteByByteAndAsOnePiece)
{
    const std::string head = "HTTP/1.0 200 OK\r\nicy-genre:x\r\nicy-metaint:100\r\n\r\n";
    const std::string audio = Audio(1000);
    const std::string body = Frame(audio, 100, {"StreamTitle='T';"});
    ConnectionScript bytewise;
    bytewise.waitFor = "\r\n\r\n";
    // The single bytes run past the head into the body. They cover the whole first metadata block,
    // whose length byte is at 100 and text at 101 to 116, and the empty one at 217.
    for (char c : head + body.substr(0, 300))
        bytewise.chunks.push_back({std::string(1, c), 0});
    bytewise.chunks.push_back({body.substr(300), 0});
    LoopbackServer server({bytewise});
    host::MessageQueue queue;
    CNetStreamReader reader;
    reader.SetNotifyWindow(&queue);
    ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
    ASSERT_TRUE(reader.Connect());
    EXPECT_TRUE(reader.HasIcyName());
    EXPECT_EQ(ReadAll(reader), audio);
    EXPECT_EQ(Titles(queue), std::vector<std::u16string>{u"T"});
}

TEST_F(NetStreamReaderTest, FailedConnections)
{
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    // Some replies fail on the status or the redirect target, some on an interval that is zero,
    // negative, too large or not a number, and some because the head is too long or never
    // completes. A bad interval fails the connection rather than letting metadata pass as audio.
    struct Case {
        const char* what;
        ConnectionScript script;
    } cases[] = {
        {"404", Reply("HTTP/1.0 404 Not Found\r\n\r\n", "")},
        {"no code", Reply("HTTP/1.0\r\n\r\n", "")},
        {"302 without Location", Reply("HTTP/1.0 302 Found\r\n\r\n", "")},
        {"302 with a 600-character Location", Reply("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/" + std::string(600, 'a') + "\r\n\r\n", "")},
        {"metaint -5", Reply(ok + "icy-metaint:-5\r\n\r\n", "abc")},
        {"metaint 99999999999", Reply(ok + "icy-metaint:99999999999\r\n\r\n", "abc")},
        {"metaint abc", Reply(ok + "icy-metaint:abc\r\n\r\n", "abc")},
        {"metaint 0", Reply(ok + "icy-metaint:0\r\n\r\n", "abc")},
        {"head past 2047 bytes", Reply(ok + "X-Pad: " + std::string(2100, 'p') + "\r\n\r\n", "abc")},
        {"closed at once", ConnectionScript{"", {}, ServerEnd::kClose}},
        {"closed in the head", Reply("HTTP/1.0 200 OK\r\nicy-", "")},
        {"silent", ConnectionScript{"", {}, ServerEnd::kHold}},
    };
    for (const auto& c : cases) {
        LoopbackServer server({c.script});
        CNetStreamReader reader;
        ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
        EXPECT_FALSE(reader.Connect()) << c.what;
        EXPECT_FALSE(reader.IsConnected()) << c.what;
        // One connection per case: a failure is reported to the caller and not retried inside
        // Connect.
        EXPECT_EQ(server.Accepted(), 1) << c.what;
    }
}

TEST_F(NetStreamReaderTest, RedirectToASecondServerAndALimitToLoops)
{
    const std::string audio = Audio(5000);
    // The target has to exist first, because its port goes into the redirector's reply.
    LoopbackServer target({Reply("HTTP/1.0 200 OK\r\n\r\n", audio)});
    LoopbackServer redirector({Reply("HTTP/1.0 302 Found\r\nLocation: 127.0.0.1:" + std::to_string(target.Port()) + "/next\r\n\r\n", "")});
    CNetStreamReader reader;
    ASSERT_TRUE(reader.SetUrl(Url(redirector.Port())));
    ASSERT_TRUE(reader.Connect());
    EXPECT_EQ(ReadAll(reader), audio);
    ASSERT_EQ(target.Requests().size(), 1u);
    // rfind with position 0 tests for a prefix: the request must start with the redirected path.
    EXPECT_EQ(target.Requests()[0].rfind("GET /next HTTP/1.0\r\n", 0), 0u);
}

std::vector<ConnectionScript> RedirectsToPeer(int count, int delayMs = 0)
{
    // The port of the other server is not known while the script is built, so a placeholder stands
    // here until SetReplacement fills it in.
    ConnectionScript script = Reply("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:@PEER@/\r\n\r\n", "");
    script.chunks[0].delayMs = delayMs;
    return std::vector<ConnectionScript>(count, script);
}

TEST_F(NetStreamReaderTest, TwoServersRedirectingToEachOtherFailAfterTenRedirects)
{
    // Twenty replies per server are more than the chain can use, so it is the reader's limit that
    // ends the chain and not a lack of scripts.
    LoopbackServer a(RedirectsToPeer(20));
    LoopbackServer b(RedirectsToPeer(20));
    a.SetReplacement("@PEER@", std::to_string(b.Port()));
    b.SetReplacement("@PEER@", std::to_string(a.Port()));
    CNetStreamReader reader;
    ASSERT_TRUE(reader.SetUrl(Url(a.Port())));
    EXPECT_FALSE(reader.Connect());
    // The first request and ten redirects.
    EXPECT_EQ(a.Accepted() + b.Accepted(), 11);

    // A stop during a slow chain (each reply after 300 ms), once it reached the second server,
    // ends it there: no further connection is made.
    // The second server's redirect waits for the stop, so that a loaded machine cannot let it
    // through first.
    std::atomic<bool> stopRequested{false};
    std::vector<ConnectionScript> chainB = RedirectsToPeer(20, 300);
    for (ConnectionScript& script : chainB)
        script.chunks[0].sendWhen = [&stopRequested] { return stopRequested.load(); };
    LoopbackServer slowA(RedirectsToPeer(20, 300));
    LoopbackServer slowB(chainB);
    slowA.SetReplacement("@PEER@", std::to_string(slowB.Port()));
    slowB.SetReplacement("@PEER@", std::to_string(slowA.Port()));
    CNetStreamReader stopped;
    ASSERT_TRUE(stopped.SetUrl(Url(slowA.Port())));
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        WaitUntil([&] { return slowB.Accepted() > 0; });
        // The stop is set before the flag that releases the second server's reply, so the reader
        // cannot receive that redirect without the stop already being in place.
        stopped.RequestStop();
        stopRequested = true;
    });
    EXPECT_FALSE(stopped.Connect());
    stopper.join();
    // Real time, generous for a loaded machine: the whole chain without the stop takes 3.3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // One connection to each server: the redirect back to the first one was not followed.
    EXPECT_EQ(slowA.Accepted() + slowB.Accepted(), 2);
}

TEST_F(NetStreamReaderTest, StopEndsConnectPrebufferAndRedirectWaits)
{
    struct Case {
        const char* what;
        ConnectionScript script;
    } cases[] = {
        {"silent server", ConnectionScript{"", {}, ServerEnd::kHold}},
        {"head never ends", ConnectionScript{"\r\n\r\n", {{"HTTP/1.0 200 OK\r\n", 0}}, ServerEnd::kHold}},
    };
    // With waits of 60 s a Connect that returns soon can owe that to the stop alone. TearDown
    // restores the saved timings.
    SetNetStreamTimings({20, 60000, 60000, 10});
    for (const auto& c : cases) {
        LoopbackServer server({c.script});
        CNetStreamReader reader;
        ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
        const auto start = std::chrono::steady_clock::now();
        // Once the server has the connection, Connect is waiting (it clears the stop flag first).
        std::thread stopper([&] {
            WaitUntil([&] { return server.Accepted() > 0; });
            reader.RequestStop();
        });
        EXPECT_FALSE(reader.Connect()) << c.what;
        stopper.join();
        // Real time, generous for a loaded machine: without the stop the wait would last 60 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    }
    // A player's stop that came before Connect (the play thread had not reached it yet) is kept:
    // Connect gives up without talking to the server.
    {
        LoopbackServer server({ConnectionScript{"", {}, ServerEnd::kHold}});
        CNetStreamReader reader;
        ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
        const std::atomic<bool> stopRequested{true};
        EXPECT_FALSE(reader.Connect(&stopRequested));
        EXPECT_EQ(server.Accepted(), 0);
    }
    // Streaming that stalls (prebuffering): Disconnect from another thread ends the wait.
    LoopbackServer stalled({Reply("HTTP/1.0 200 OK\r\n\r\n", Audio(100), ServerEnd::kHold)});
    CNetStreamReader reader;
    ASSERT_TRUE(reader.SetUrl(Url(stalled.Port())));
    ASSERT_TRUE(reader.Connect());
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        // Gives the main thread time to get into Read before the stop arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.RequestStop();
        reader.Disconnect();
    });
    char buffer[4096];
    uint32_t got = 0;
    EXPECT_FALSE(reader.Read(buffer, sizeof buffer, &got));
    stopper.join();
    // Real time, generous for a loaded machine: without the stop the wait would last 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(NetStreamReaderTest, SilenceEndsTheStreamAndTheReadsDrainFirst)
{
    const std::string audio = Audio(3000);
    // The server keeps the connection open after the audio, so the 500 ms silence limit from SetUp
    // is what ends it.
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", audio, ServerEnd::kHold)});
    CNetStreamReader reader;
    ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
    ASSERT_TRUE(reader.Connect());
    // The full block arrives; the partly filled one goes back with the connection, so the next
    // Read fails once the silence has ended the receive thread.
    std::string block(kNetBlockBytes, '\0');
    uint32_t got = 0;
    ASSERT_TRUE(reader.Read(block.data(), kNetBlockBytes, &got));
    EXPECT_EQ(block, audio.substr(0, kNetBlockBytes));
    char buffer[10];
    EXPECT_FALSE(reader.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(reader.IsConnected());
    // Not an end of stream, since the server never closed. Together with IsConnected this lets a
    // caller tell a stalled stream from a finished one.
    EXPECT_FALSE(reader.IsEndOfStream());
}

// Receives larger than a block fill several blocks at once, but never more than the free ones:
// a reader that nobody drains holds all its blocks, loses nothing and takes the rest later.
TEST_F(NetStreamReaderTest, AFullReaderWaitsAndLosesNothing)
{
    // Three times what all blocks hold plus an uneven rest, so the reader must fill up, pause and
    // resume several times.
    const std::string audio = Audio(kNetBlockBytes * kNetBlockCount * 3 + 777);
    std::vector<std::string> texts;
    // Titles sit in every third block with empty ones between, which also checks that the metadata
    // position survives the pauses.
    for (int i = 0; i < 30; ++i)
        texts.push_back(i % 3 == 0 ? "StreamTitle='T" + std::to_string(i) + "';" : "");
    const std::string body = Frame(audio, 16000, texts);
    LoopbackServer server({Reply("ICY 200 OK\r\nicy-metaint:16000\r\n\r\n", body)});
    host::MessageQueue queue;
    CNetStreamReader reader;
    reader.SetNotifyWindow(&queue);
    ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
    ASSERT_TRUE(reader.Connect());
    // Nothing reads yet, so the count climbs to the maximum and receiving has to stop there.
    WaitUntil([&] { return reader.GetFilledCount() == kNetBlockCount; });
    EXPECT_EQ(reader.GetFilledCount(), kNetBlockCount);
    EXPECT_EQ(ReadAll(reader), audio);
    std::vector<std::u16string> expected;
    // Frame writes a block only after a complete interval, so a text whose interval lies beyond
    // the audio was never sent and is not expected.
    for (size_t i = 0; i < texts.size() && (i + 1) * 16000 <= audio.size(); ++i) {
        if (!texts[i].empty()) {
            const std::string title = "T" + std::to_string(i);
            expected.emplace_back(title.begin(), title.end());
        }
    }
    // Order counts too: the titles must arrive in stream order, without loss or repetition.
    EXPECT_EQ(Titles(queue), expected);
}

TEST_F(NetStreamReaderTest, ReconnectingKeepsEveryBlockAndPrebuffers)
{
    const std::string audio = Audio(kNetBlockBytes * 40);
    // Two scripts, one per round. Both hold the connection, so that it is the reader's Disconnect
    // that ends it.
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", audio, ServerEnd::kHold),
                           Reply("HTTP/1.0 200 OK\r\n\r\n", audio, ServerEnd::kHold)});
    CNetStreamReader reader;
    ASSERT_TRUE(reader.SetUrl(Url(server.Port())));
    // The second round uses the same reader; a block lost or left filled by the first would show
    // in the count or in the first bytes read.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(reader.Connect());
        WaitUntil([&] { return reader.GetFilledCount() >= reader.GetPrebufferBlocks(); });
        EXPECT_GE(reader.GetFilledCount(), reader.GetPrebufferBlocks());
        std::string first(100, '\0');
        uint32_t got = 0;
        ASSERT_TRUE(reader.Read(first.data(), 100, &got));
        // Both rounds must begin with the start of the audio, so nothing stale from the earlier
        // connection comes out first.
        EXPECT_EQ(first, audio.substr(0, 100));
        reader.Disconnect();
        EXPECT_EQ(reader.GetFilledCount(), 0);
    }
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(NetStreamReaderTest, Urls)
{
    CNetStreamReader reader;
    // The scheme must be lower case, the host must not be empty and the port must lie in 1 to
    // 65535. Line breaks and a zero character are refused because the URL becomes part of the
    // request head, where a line break would start a new header. The case with the zero character
    // gives its length, 21, since the literal would otherwise end there.
    struct Case {
        std::u16string url;
        bool ok;
    } cases[] = {
        {u"http://radio.test/live", true},
        {u"http://radio.test:8000", true},
        {u"HTTP://radio.test/", false},
        {u"ftp://radio.test/", false},
        {u"http://radio.test/a\r\nX-Evil: 1", false},
        {u"http://radio.test/a\nb", false},
        {std::u16string(u"http://radio.test/a\0b", 21), false},
        {u"http://radio.test:0/", false},
        {u"http://radio.test:65536/", false},
        {u"http://radio.test:65535/", true},
        {u"http://:80/", false},
        {u"http://" + std::u16string(512, u'a'), true},
        {u"http://" + std::u16string(513, u'a'), false},  // 520 units with the prefix: no room for the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(reader.SetUrl(c.url), c.ok) << std::string(c.url.begin(), c.url.end());

    std::string host;
    std::string path;
    int port = 0;
    // Without a port or a path the defaults are 80 and a single slash.
    ASSERT_TRUE(ParseStreamUrl("http://radio.test", host, port, path));
    EXPECT_EQ(host, "radio.test");
    EXPECT_EQ(port, 80);
    EXPECT_EQ(path, "/");
    // The port is looked for before the first slash, so the colon in the path is left alone.
    ASSERT_TRUE(ParseStreamUrl("http://radio.test:8001/a/b:c", host, port, path));
    EXPECT_EQ(port, 8001);
    EXPECT_EQ(path, "/a/b:c");
    // The scheme may be missing here, as in the redirect test above.
    ASSERT_TRUE(ParseStreamUrl("other.test:9/x", host, port, path));
    EXPECT_EQ(host, "other.test");
    EXPECT_EQ(port, 9);
    EXPECT_EQ(path, "/x");
    // Nothing stands before the slash, so there is no host to connect to.
    EXPECT_FALSE(ParseStreamUrl("/relative", host, port, path));
}

TEST(IcyMetadata, IntervalSixteenWithAnEmptyBlock)
{
    IcyMetadata meta;
    meta.Reset(16);
    // The second half uses another seed, so that swapped or repeated halves would not compare
    // equal.
    std::string bytes = Audio(16) + std::string(1, '\0') + Audio(16, 9);
    const std::string expected = Audio(16) + Audio(16, 9);
    // Works in place: the audio is moved together at the front and the return value says how many
    // bytes dropped out. What lies beyond size minus that value is left over and must not be used.
    const int32_t removed = meta.StripMetadata(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(bytes.substr(0, 32), expected);
}

TEST(IcyMetadata, LongestBlockSplitAtEveryOffset)
{
    std::string text = "StreamTitle='" + std::string(300, 'x') + "';";
    // Padded with spaces to 255 * 16 = 4080 bytes, the longest block a length byte can announce;
    // with that byte it is 4081.
    text += std::string(255 * 16 - text.size(), ' ');
    const std::string audio = Audio(40);
    // 255 does not fit a signed char, so the length must be read as an unsigned byte or it would
    // turn negative.
    std::string stream = audio.substr(0, 20) + std::string(1, char(255)) + text + audio.substr(20);
    ASSERT_EQ(stream.size(), 40u + 4081u);
    // Includes 0 and the full size, where one of the two pieces is empty. The other splits fall
    // before, on and after the length byte and at each place in the text.
    for (size_t split = 0; split <= stream.size(); ++split) {
        IcyMetadata meta;
        meta.Reset(20);
        std::vector<std::u16string> titles;
        meta.onTitle = [&](const std::u16string& t) { titles.push_back(t); };
        std::string a = stream.substr(0, split);
        std::string b = stream.substr(split);
        const int32_t ra = meta.StripMetadata(reinterpret_cast<uint8_t*>(a.data()), static_cast<int32_t>(a.size()));
        const int32_t rb = meta.StripMetadata(reinterpret_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size()));
        // The kept bytes stand at the front of each piece, so each is cut by its own removed count
        // before joining.
        const std::string out = a.substr(0, a.size() - ra) + b.substr(0, b.size() - rb);
        ASSERT_EQ(out, audio) << split;
        // A block spread over two calls posts its title once, when it is complete.
        ASSERT_EQ(titles.size(), 1u) << split;
        EXPECT_EQ(titles[0], std::u16string(300, u'x'));
    }
}

TEST(IcyMetadata, TitleRules)
{
    // An empty title is posted, which is different from finding none. Text that is not valid UTF-8
    // is read as Latin-1: the byte E9 becomes the same letter as the pair C3 A9.
    struct Case {
        std::string text;
        bool posted;
        std::u16string title;
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", true, u"Artist - Song"},
        {"StreamTitle='No end", false, u""},
        {"StreamTitle=Plain;", true, u"lain"},  // the title starts 13 characters after the match
        {"StreamTitle='';", true, u""},
        {"Other='x';", false, u""},
        {"StreamTitle='caf\xE9';", true, u"caf\u00E9"},
        {"StreamTitle='\xC3\xA9t\xC3\xA9';", true, u"\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        IcyMetadata meta;
        meta.Reset(4);
        std::vector<std::u16string> titles;
        meta.onTitle = [&](const std::u16string& t) { titles.push_back(t); };
        const size_t length = (c.text.size() + 15) / 16;
        // With an interval of 4 this is one interval, one block and the start of the next
        // interval.
        std::string bytes = "abcd" + std::string(1, char(length)) + c.text + std::string(length * 16 - c.text.size(), '\0') + "efgh";
        meta.StripMetadata(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(titles.size(), c.posted ? 1u : 0u) << c.text;
        if (c.posted && !titles.empty()) {
            EXPECT_EQ(titles[0], c.title) << c.text;
        }
    }
    // The search stays inside the block: a title whose ';' would lie after it is not taken.
    IcyMetadata meta;
    meta.Reset(4);
    int posted = 0;
    meta.onTitle = [&](const std::u16string&) { ++posted; };
    // The block is 16 bytes: the 15 characters of the text and the c. The d and the semicolons lie
    // behind it as audio, so a search running on past the block would find an end.
    std::string bytes = "abcd" + std::string(1, char(1)) + std::string("StreamTitle='ab") + "cd;;;;;";
    meta.StripMetadata(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(posted, 0);
}

TEST(IcyMetadata, LengthByteAsTheLastByteOfAReceive)
{
    const std::string text = "StreamTitle='A';";  // 16 bytes: L = 1
    const std::string audio = Audio(30);
    // Offsets: audio 0 to 9, length byte 10, text 11 to 26, audio 27 to 36, empty block 37, audio
    // 38 to 47.
    const std::string stream = audio.substr(0, 10) + std::string(1, char(1)) + text + audio.substr(10, 10) + std::string(1, '\0') + audio.substr(20);
    IcyMetadata meta;
    meta.Reset(10);
    int titles = 0;
    meta.onTitle = [&](const std::u16string& t) {
        EXPECT_EQ(t, u"A");
        ++titles;
    };
    std::string out;
    // The cuts fall right after the first length byte, after its text and after the second length
    // byte, so the state between calls has to carry over at each of these borders.
    for (size_t cut : {size_t{11}, size_t{27}, size_t{38}}) {
        // Static so that the position lasts from one turn to the next; the first cut sets it back
        // to 0, which matters when the test runs more than once in a process.
        static size_t from = 0;
        if (cut == 11)
            from = 0;
        std::string piece = stream.substr(from, cut - from);
        const int32_t removed = meta.StripMetadata(reinterpret_cast<uint8_t*>(piece.data()), static_cast<int32_t>(piece.size()));
        out += piece.substr(0, piece.size() - removed);
        from = cut;
    }
    std::string rest = stream.substr(38);
    const int32_t removed = meta.StripMetadata(reinterpret_cast<uint8_t*>(rest.data()), static_cast<int32_t>(rest.size()));
    out += rest.substr(0, rest.size() - removed);
    EXPECT_EQ(out, audio);
    EXPECT_EQ(titles, 1);
}

TEST(IcyHead, StatusLineSplitAcrossReceives)
{
    IcyHead head;
    const std::string text = "ICY 200 OK\r\nicy-name:x\r\n\r\nAB";
    IcyHead::Result result = IcyHead::kMore;
    for (char c : text) {
        *head.Tail() = static_cast<uint8_t>(c);
        // The caller writes at Tail and then reports how much it wrote; the head looks for its end
        // on each report, so an end split over several receives is still found.
        result = head.Added(1);
        if (result != IcyHead::kMore)
            break;
    }
    // Completion comes with the last character of the blank line, before A is handed over.
    EXPECT_EQ(result, IcyHead::kComplete);
    EXPECT_EQ(head.Status(), 200);
    // The icy-name line is what announces a station.
    EXPECT_TRUE(head.StationAnnounced());
    // The body is whatever arrived after the head; here nothing (the head completes first).
    EXPECT_EQ(head.BodyLength(), 0);
}

}  // namespace
