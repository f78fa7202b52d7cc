// HttpUrlConnection: URLs, the exact request bytes, the response head and its hostile forms,
// against the scripted loopback server.
#include "net/http_url_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/socket.h"
#include "tests/support/loopback_server.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerChunk;
using testsupport::ServerEnd;

// Shared helpers for tests that run a real connection against a scripted server. Each script
// answers one connection, in the order the connections are made.
class HttpUrlConnectionTest : public ::testing::Test {
protected:
    testsupport::LoopbackHost loopback_;

    static CString8 Url(const LoopbackServer& server, const std::string& path)
    {
        return CString8(testsupport::LoopbackUrl(server, path).c_str());
    }
    // One reply to a request that ends with the given text.
    static ConnectionScript Reply(const std::string& text, const std::string& waitFor = "\r\n\r\n")
    {
        return {waitFor, {{text, 0}}, ServerEnd::kClose};
    }
    static std::string Body(HttpUrlConnection& c)
    {
        ChunkedInputStream* in = c.GetInputStream();
        std::string body;
        if (!in)
            return "<none>";
        uint8_t buffer[64];
        for (int n; (n = in->ReadInto(buffer, 0, sizeof buffer)) > 0;)
            body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        return body;
    }
};

// The parts of a URL, and the server it names (what the virtual clock remembers as slow): one
// for every address and query on the same host and port, whatever the host's case.
TEST_F(HttpUrlConnectionTest, Urls)
{
    // The part before @ is dropped when it has the form user:pw, but a bare user@ stays in the
    // host. An empty port means 80, and leading zeros do not matter (08080 is 8080). The scheme
    // must be lower-case http. GetHost keeps the host's case, while ServerOf lowers it and writes
    // the port out even when it is 80.
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
        const char* server;
    } cases[] = {
        {"http://user:pw@example.com:8080/a/b?x=1&y=2", true, "example.com", 8080, "/a/b?x=1&y=2",
         "http://example.com:8080"},
        {"http://example.com", true, "example.com", 80, "/", "http://example.com:80"},
        {"http://example.com:/p", true, "example.com", 80, "/p", "http://example.com:80"},
        {"http://example.com:08080/p", true, "example.com", 8080, "/p", "http://example.com:8080"},
        {"http://example.com:0/p", false, "", 0, "", ""},
        {"http://example.com:8080\n", false, "", 0, "", ""},
        {"http://Example.COM:80/q?n=7", true, "Example.COM", 80, "/q?n=7", "http://example.com:80"},
        {"http://user@example.com", true, "user@example.com", 80, "/", "http://user@example.com:80"},
        {"http://example.com:65535/", true, "example.com", 65535, "/", "http://example.com:65535"},
        {"https://example.com/", false, "", 0, "", ""},
        {"HTTP://example.com/", false, "", 0, "", ""},
        {"http://example.com:65536/", false, "", 0, "", ""},
        {"http://example.com:99999999999/", false, "", 0, "", ""},
        {"http://exa mple.com/", false, "", 0, "", ""},
        {"http://example.com/a\r\nX-Evil: 1", false, "", 0, "", ""},
        {"http://exam\tple.com/", false, "", 0, "", ""},
    };
    for (const auto& c : cases) {
        HttpUrlConnection connection;
        // A good address goes in first, so that a refused one can be shown to leave the connection
        // as it was.
        ASSERT_TRUE(connection.SetUrl(CString8("http://before.test/old")));
        EXPECT_EQ(connection.SetUrl(CString8(c.url)), c.ok) << c.url;
        // ServerOf works from the address alone, without a connection, and gives an empty string
        // for one that SetUrl refuses.
        EXPECT_TRUE(HttpUrlConnection::ServerOf(CString8(c.url)) == c.server)
            << c.url << " " << HttpUrlConnection::ServerOf(CString8(c.url)).CStr();
        if (!c.ok) {
            EXPECT_TRUE(connection.GetHost() == "before.test") << c.url;  // unchanged
            continue;
        }
        EXPECT_TRUE(connection.GetHost() == c.host) << c.url << " " << connection.GetHost().CStr();
        EXPECT_EQ(connection.GetPort(), c.port) << c.url;
        EXPECT_TRUE(connection.GetPath() == c.path) << c.url;
    }
}

// An address refused says why, with the reason of its own fault.
TEST_F(HttpUrlConnectionTest, ARefusedAddressSaysWhy)
{
    // The reason follows the port's value and not its spelling: 000 is port 0, and eleven digits
    // are past 65535 just as 65536 is. A break after the port is reported as such, whether or not
    // a path follows it.
    const struct {
        const char* url;
        const char* problem;
    } cases[] = {
        {"http://example.com:8080\n", "a line break or a NUL follows the port"},
        {"http://127.0.0.1:12345\r\n", "a line break or a NUL follows the port"},
        {"http://example.com:8080\r\n/p", "a line break or a NUL follows the port"},
        {"http://example.com:0/p", "port 0 is no port a server listens on"},
        {"http://example.com:000", "port 0 is no port a server listens on"},
        {"http://example.com:65536/", "the port is past 65535"},
        {"http://example.com:99999999999/", "the port is past 65535"},
        {"http://example.com:-5/", "the port is not a decimal number"},
        {"http://example.com:80x/", "the port is not a decimal number"},
        {"http://exa mple.com/", "the host name holds a space or a control character"},
    };
    for (const auto& c : cases) {
        const char* problem = HttpUrlConnection::UrlProblem(CString8(c.url));
        ASSERT_NE(problem, nullptr) << c.url;
        EXPECT_STREQ(problem, c.problem) << c.url;
    }
}

TEST_F(HttpUrlConnectionTest, RequestBytes)
{
    // The second argument of Reply is the text that ends that request: the body itself for a fixed
    // length, the closing zero chunk for a chunked one. With the default the server would answer
    // and close after the head, before the body was in.
    LoopbackServer server({Reply("HTTP/1.1 200 OK\r\n\r\n"), Reply("HTTP/1.1 200 OK\r\n\r\n", "hello"),
                           Reply("HTTP/1.1 200 OK\r\n\r\n", "0\r\n\r\n"), Reply("HTTP/1.1 200 OK\r\n\r\n")});
    {
        HttpUrlConnection c;
        ASSERT_TRUE(c.SetUrl(Url(server, "/get?q=1")));
        c.SetRequestProperty(CString8("X-One"), CString8("1"));
        c.SetRequestProperty(CString8("Accept"), CString8("*/*"));
        // Setting a name again replaces the value but keeps its place, so X-One still goes out
        // ahead of Accept.
        c.SetRequestProperty(CString8("X-One"), CString8("again"));
        // A line break in a value or a colon in a name would change the head's structure. Both
        // properties are dropped whole, as the exact bytes of the first request show.
        c.SetRequestProperty(CString8("X-Evil"), CString8("a\r\nInjected: yes"));
        c.SetRequestProperty(CString8("X:Evil"), CString8("b"));
        EXPECT_EQ(c.GetResponseCode(), 200);
    }
    {
        HttpUrlConnection c;
        ASSERT_TRUE(c.SetUrl(Url(server, "/post")));
        EXPECT_TRUE(c.SetRequestMethod(CString8("POST")));
        // A refused method leaves the earlier POST in force.
        EXPECT_FALSE(c.SetRequestMethod(CString8("POST /x HTTP/1.1\r\n")));
        c.SetRequestProperty(CString8("X-Two"), CString8("2"));
        // A body given in one piece has a known size, so the head carries CONTENT-LENGTH: 5.
        c.WriteBody(reinterpret_cast<const uint8_t*>("hello"), 5);
        EXPECT_EQ(c.GetResponseCode(), 200);
    }
    {
        HttpUrlConnection c;
        ASSERT_TRUE(c.SetUrl(Url(server, "/chunked")));
        c.SetRequestMethod(CString8("POST"));
        // A length set by the caller would contradict a chunked body, so it must be missing from
        // the request once the output stream is used.
        c.SetRequestProperty(CString8("CONTENT-LENGTH"), CString8("99"));
        ChunkedOutputStream* out = c.GetOutputStream();
        ASSERT_NE(out, nullptr);
        // 1,030 bytes are one full chunk of 1,024 (400 in hex) and a rest of 6. The rest and the
        // closing zero chunk must be out before GetResponseCode waits for the reply.
        const std::string body(1030, 'b');
        out->Write(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
        EXPECT_EQ(c.GetResponseCode(), 200);
    }
    {
        HttpUrlConnection c;
        ASSERT_TRUE(c.SetUrl(Url(server, "/put")));
        // A PUT with no body still states a coding, TRANSFER-ENCODING: IDENTITY, where the GET
        // above states none.
        c.SetRequestMethod(CString8("PUT"));
        EXPECT_EQ(c.GetResponseCode(), 200);
    }
    server.Stop();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "GET /get?q=1 HTTP/1.1\r\nHOST: loopback.test\r\nX-One: again\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(requests[1], "POST /post HTTP/1.1\r\nHOST: loopback.test\r\nX-Two: 2\r\nCONTENT-LENGTH: 5\r\n\r\nhello");
    EXPECT_EQ(requests[2], "POST /chunked HTTP/1.1\r\nHOST: loopback.test\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n"
                           "400\r\n" + std::string(1024, 'b') + "\r\n6\r\nbbbbbb\r\n0\r\n\r\n");
    EXPECT_EQ(requests[3], "PUT /put HTTP/1.1\r\nHOST: loopback.test\r\nTRANSFER-ENCODING: IDENTITY\r\n\r\n");
}

TEST_F(HttpUrlConnectionTest, ResponseHeads)
{
    struct Case {
        const char* name;
        std::vector<ServerChunk> reply;
        bool ok;
        int code;
        const char* message;
        int length;
        const char* body;
    };
    const std::string dribble = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    std::vector<ServerChunk> oneByte;
    // Each byte is its own chunk, so the parser may not count on a line or a name arriving in one
    // read.
    for (const char ch : dribble)
        oneByte.push_back({std::string(1, ch), 0});
    // The rules at work: a blank line before the status is skipped and runs of spaces in the
    // reason become one. A missing reason refuses the head. Lengths that disagree, are negative or
    // pass 32 bits refuse it too, but a repeated equal length is fine and one that is no number
    // counts as 0. A chunked reply has length -1. A head cut off after its status line is still
    // accepted, with the fields that were complete.
    const std::vector<Case> cases = {
        {"reason of two words", {{"\r\nHTTP/1.1   404  Not   Found\r\n\r\n", 0}}, true, 404, "Not Found", 0, ""},
        {"lower-case length first", {{"HTTP/1.1 200 OK\r\ncontent-length: 12\r\nX: y\r\n\r\nhello world!", 0}},
         true, 200, "OK", 12, "hello world!"},
        {"one byte at a time", oneByte, true, 200, "OK", 3, "abc"},
        {"chunked", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0}},
         true, 200, "OK", -1, "abcde"},
        {"unknown coding", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", 0}}, false, 0, "", 0, ""},
        {"two pieces", {{"HTTP/1.1 200\r\n\r\n", 0}}, false, 0, "", 0, ""},
        {"closed mid-head", {{"HTTP/1.1 201 Made\r\nContent-Length: 4\r\nX-Cut: ", 0}}, true, 201, "Made", 4, ""},
        {"negative length", {{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 0}}, false, 0, "", 0, ""},
        {"length past 32 bits", {{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 0}}, false, 0, "", 0, ""},
        {"two lengths", {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 0}}, false, 0, "", 0, ""},
        {"the same length twice", {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 0}},
         true, 200, "OK", 3, "abc"},
        {"a length that is no number", {{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", 0}}, true, 200, "OK", 0, ""},
        {"endless header line", {{"HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a'), 0}}, false, 0, "", 0, ""},
        {"endless head", {}, false, 0, "", 0, ""},  // its reply is made below
        {"nothing", {}, false, 0, "", 0, ""},
    };
    std::vector<ConnectionScript> scripts;
    // One script per case in the same order. Each case connects once, so the server's next script
    // is the one that belongs to it.
    for (const Case& c : cases)
        scripts.push_back({"\r\n\r\n", c.reply, ServerEnd::kClose});
    // The endless head: many short header lines.
    std::string many = "HTTP/1.1 200 OK\r\n";
    // These lines are 6 bytes each, so the limit on a single line cannot end the reading; the
    // limit on the whole head has to. The case before it tests the single line with 20,000 bytes.
    while (many.size() < 70000)
        many += "A: b\r\n";
    // The endless head must stay second from the end of the list, or another case would get its
    // reply.
    scripts[scripts.size() - 2].chunks = {{many, 0}};
    LoopbackServer server(scripts);
    for (const Case& c : cases) {
        HttpUrlConnection connection;
        ASSERT_TRUE(connection.SetUrl(Url(server, "/")));
        EXPECT_EQ(connection.ReadResponseHeaders(), c.ok) << c.name;
        if (!c.ok) {
            // A refused head leaves the connection in state 2, with no body stream to hand out.
            EXPECT_EQ(connection.GetState(), 2) << c.name;
            EXPECT_EQ(connection.GetInputStream(), nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(connection.GetResponseCode(), c.code) << c.name;
        CString8 message;
        EXPECT_TRUE(connection.GetResponseMessage(message));
        EXPECT_TRUE(message == c.message) << c.name << ": " << message.CStr();
        EXPECT_EQ(connection.GetContentLength(), c.length) << c.name;
        EXPECT_EQ(Body(connection), c.body) << c.name;
        EXPECT_EQ(connection.GetInputStream(), nullptr) << c.name;  // handed out once
    }
}

TEST_F(HttpUrlConnectionTest, HeaderFieldsAreFoundUpperCased)
{
    LoopbackServer server({Reply("HTTP/1.1 302 Found\r\nlocation:  http://elsewhere.test/  \r\n\r\n")});
    HttpUrlConnection c;
    ASSERT_TRUE(c.SetUrl(Url(server, "/")));
    CString8 value;
    EXPECT_FALSE(c.GetHeaderField(CString8("Location"), value));  // never reads by itself
    EXPECT_EQ(c.GetResponseCode(), 302);
    // The server wrote the name in lower case and put spaces around the value. The lookup ignores
    // the case, and the value comes back trimmed.
    ASSERT_TRUE(c.GetHeaderField(CString8("Location"), value));
    EXPECT_TRUE(value == "http://elsewhere.test/");
    c.Disconnect();
    // After Disconnect the code that was read is gone, and no new request is made to find it.
    EXPECT_EQ(c.GetResponseCode(), -1);
}

TEST_F(HttpUrlConnectionTest, ConnectionFailures)
{
    HttpUrlConnection c;
    // This host name does not resolve. The later calls must report the failure in their own way,
    // false or -1, without a connection to work on.
    ASSERT_TRUE(c.SetUrl(CString8("http://nowhere.test/")));
    EXPECT_FALSE(c.Connect());
    EXPECT_FALSE(c.ReadResponseHeaders());
    EXPECT_EQ(c.GetResponseCode(), -1);
}

}  // namespace
