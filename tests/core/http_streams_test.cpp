/*
 * Checks line reading, chunked bodies in both directions and the socket byte queue, all in memory.
 * PieceInput plays the connection and hands out its bytes in pieces of a chosen size, so short
 * reads can be provoked; Sink collects what the output side writes. The streams take these by
 * pointer, so the source or sink is declared first and outlives the stream, which matters because
 * ChunkedOutputStream still writes from its destructor. DrainedComplete runs a whole body through
 * ChunkedInputStream and tells whether its last chunk was seen.
 */
#include "core/http_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string8.h"

namespace {

// An input over fixed bytes that delivers at most `piece` bytes per Read.
class PieceInput : public InputStream {
public:
    PieceInput(std::string bytes, int piece) : bytes_(std::move(bytes)), piece_(piece) {}
    int Available() override { return static_cast<int>(bytes_.size() - pos_); }
    int Read(uint8_t* buffer, int n) override
    {
        if (pos_ >= bytes_.size())
            return -1;
        // The count is the smallest of n, piece_ and what is left: with 3 bytes left, n 10 and
        // piece_ 7 it is 3.
        int count = n < piece_ ? n : piece_;
        if (count > Available())
            count = Available();
        std::copy_n(bytes_.begin() + static_cast<long>(pos_), count, buffer);
        pos_ += static_cast<size_t>(count);
        return count;
    }
    // The cast through uint8_t keeps bytes above 127 positive, so none is mistaken for the -1 that
    // marks the end.
    int ReadByte() override { return pos_ < bytes_.size() ? static_cast<uint8_t>(bytes_[pos_++]) : -1; }
    void Close() override {}
    bool IsClosed() override { return false; }
    int Peek(int offset) override
    {
        const size_t at = pos_ + static_cast<size_t>(offset);
        return at < bytes_.size() ? static_cast<uint8_t>(bytes_[at]) : -1;
    }

private:
    std::string bytes_;
    size_t pos_ = 0;
    int piece_;
};

// An output that keeps everything written and counts flushes.
class Sink : public OutputStream {
public:
    int WriteByte(uint8_t byte) override
    {
        text += static_cast<char>(byte);
        return 1;
    }
    bool IsClosed() override { return false; }
    void Close() override {}
    void Flush() override { ++flushes; }
    std::string text;
    int flushes = 0;
};

std::string Text(const uint8_t* bytes, int n)
{
    // A count of zero or less gives an empty string; cast directly, the -1 of a finished read
    // would become a huge size_t.
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n > 0 ? n : 0));
}

TEST(HttpStreamsTest, ReadLine)
{
    PieceInput status("HTTP/1.1 200 OK\r\nabc", 100);
    CString8 line;
    EXPECT_TRUE(InputStreamReadLine(&status, line));
    EXPECT_EQ(line, "HTTP/1.1 200 OK");
    // The CR LF is consumed with its line, so 'a' is next. The unfinished "abc" still counts as a
    // line, and false comes once nothing is left.
    EXPECT_EQ(status.Peek(0), 'a');
    EXPECT_TRUE(InputStreamReadLine(&status, line));
    EXPECT_EQ(line, "abc");
    EXPECT_FALSE(InputStreamReadLine(&status, line));
    EXPECT_FALSE(InputStreamReadLine(nullptr, line));

    PieceInput bare("a\nb\rXc", 100);  // LF alone is a character; the byte after CR is dropped
    EXPECT_TRUE(InputStreamReadLine(&bare, line));
    EXPECT_EQ(line, "a\nb");
    EXPECT_TRUE(InputStreamReadLine(&bare, line));
    EXPECT_EQ(line, "c");

    std::string longLine(300, 'z');
    PieceInput longer(longLine + "\r\n", 100);
    EXPECT_TRUE(InputStreamReadLine(&longer, line));
    EXPECT_EQ(std::string(line.View()), longLine);

    Sink sink;
    // The result is 2 for a line of text and for a null string alike, which matches the CR LF
    // alone.
    EXPECT_EQ(OutputStreamWriteLine(&sink, CString8("Host: x")), 2);
    EXPECT_EQ(OutputStreamWriteLine(&sink, CString8()), 2);
    EXPECT_EQ(sink.text, "Host: x\r\n\r\n");
}

TEST(HttpStreamsTest, ChunkedBodies)
{
    uint8_t buffer[1024] = {};
    {
        PieceInput source("5\r\nhello\r\n0\r\n\r\n", 1000);
        ChunkedInputStream body(&source, true, 0);
        EXPECT_EQ(body.ReadInto(buffer, 0, 1024), 5);
        EXPECT_EQ(Text(buffer, 5), "hello");
        EXPECT_EQ(body.ReadInto(buffer, 0, 1024), -1);
        EXPECT_TRUE(body.IsClosed());
    }
    {
        PieceInput source("3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", 1000);
        ChunkedInputStream body(&source, true, 0);
        // The second argument is the offset in the buffer, the third the count. Five bytes span
        // both chunks, 3 from "abc" and 2 from "defg", which leaves "fg" for the next read.
        EXPECT_EQ(body.ReadInto(buffer, 2, 5), 5);
        EXPECT_EQ(Text(buffer + 2, 5), "abcde");
        EXPECT_EQ(body.ReadInto(buffer, 0, 5), 2);
        EXPECT_EQ(Text(buffer, 2), "fg");
        EXPECT_EQ(body.ReadInto(buffer, 0, 5), -1);
    }
    {
        // The source delivers 2 bytes at a time: a short read never crosses the chunk's end.
        PieceInput source("1A;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n0\r\n\r\n", 2);
        // 1A is hexadecimal for 26, the length of the alphabet; the ";name=value" after it must
        // not disturb the number.
        ChunkedInputStream body(&source, true, 0);
        std::string all;
        int got;
        while ((got = body.ReadInto(buffer, 0, 1024)) > 0)
            all += Text(buffer, got);
        EXPECT_EQ(all, "abcdefghijklmnopqrstuvwxyz123");
    }
    {
        PieceInput source("4\r\nab", 1000);  // the connection ends inside a chunk
        ChunkedInputStream body(&source, true, 0);
        // The two bytes that did arrive are delivered. After them the result is 0, not the -1 of a
        // finished body.
        EXPECT_EQ(body.ReadInto(buffer, 0, 10), 2);
        EXPECT_EQ(body.ReadInto(buffer, 0, 10), 0);
    }
    {
        PieceInput source("zz\r\n\r\n", 1000);  // not a number: size 0, the last chunk
        ChunkedInputStream body(&source, true, 0);
        EXPECT_EQ(body.ReadInto(buffer, 0, 10), -1);
        EXPECT_TRUE(body.IsClosed());
    }
    // ffffffff is 4294967295, beyond a signed 32-bit int, and -5 is negative. Such sizes end the
    // read with -1 as a last chunk does, but leave IsClosed false, unlike "zz" above.
    for (const char* bad : {"ffffffff\r\n", "-5\r\n", ""}) {
        PieceInput source(bad, 1000);
        ChunkedInputStream body(&source, true, 0);
        EXPECT_EQ(body.ReadInto(buffer, 0, 10), -1) << bad;
        EXPECT_FALSE(body.IsClosed()) << bad;
    }
    {
        PieceInput source("2\r\nxy\r\n0\r\n\r\n", 1000);
        ChunkedInputStream body(&source, true, 0);
        // Available is 2 before any byte is taken, so the size line has been parsed by then.
        EXPECT_EQ(body.Available(), 2);
        EXPECT_EQ(body.ReadByte(), 'x');
        EXPECT_EQ(body.ReadByte(), 'y');
        EXPECT_EQ(body.ReadByte(), -1);
        EXPECT_EQ(body.Available(), -1);
    }
    {
        PieceInput source("plain body", 1000);
        ChunkedInputStream body(&source, false, 5);
        EXPECT_EQ(body.ReadInto(buffer, 0, 20), 10);  // the length does not bound the read
        body.Close();
        EXPECT_EQ(body.ReadInto(buffer, 0, 20), -1);
    }
}

TEST(HttpStreamsTest, ChunkedOutput)
{
    Sink sink;
    {
        // 1500 bytes through a buffer of 1024 make one full chunk of 1024 (hex 400) and one of the
        // remaining 476 (hex 1dc).
        ChunkedOutputStream out(&sink, 1024);
        const std::string body(1500, 'q');
        EXPECT_EQ(out.Write(reinterpret_cast<const uint8_t*>(body.data()), 1500), 1500);
        out.Close();
        // The second Close must add nothing: the expected text holds a single 0 chunk, and the
        // sink is flushed once.
        out.Close();
        EXPECT_TRUE(out.IsClosed());
        EXPECT_EQ(out.WriteByte('x'), 0);
    }
    const std::string expected = "400\r\n" + std::string(1024, 'q') + "\r\n1dc\r\n" + std::string(476, 'q') +
                                 "\r\n0\r\n\r\n";
    EXPECT_EQ(sink.text, expected);
    EXPECT_EQ(sink.flushes, 1);

    Sink empty;
    {
        ChunkedOutputStream out(&empty, 0);
        // A chunk of size 0 marks the end of the body, so a Flush that wrote an empty chunk would
        // cut the body short.
        out.Flush();  // nothing waiting: no chunk
    }  // the destructor closes
    EXPECT_EQ(empty.text, "0\r\n\r\n");
}

TEST(HttpStreamsTest, BufferedSocketStreamQueue)
{
    BufferedSocketStream q(1500, 1500);
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(q.Write(bytes.data(), 1000), 1000);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(q.Read(out.data(), 900), 900);
    EXPECT_EQ(q.Available(), 100);
    EXPECT_EQ(q.Peek(0), 900 % 256);
    EXPECT_EQ(q.Peek(100), -1);
    // After the read, 100 bytes wait and 500 are free behind them, too few for 1000 more. The
    // waiting bytes move to the front, so reading starts at 0 and writing at 100 + 1000 = 1100.
    // The capacity of 1600 equals the 100 kept plus 1500.
    EXPECT_EQ(q.Write(bytes.data(), 1000), 1000);
    EXPECT_EQ(q.GetCapacity(), 1600);
    EXPECT_EQ(q.GetReadPosition(), 0);
    EXPECT_EQ(q.GetWritePosition(), 1100);
    EXPECT_EQ(q.Read(out.data(), 1000), 1000);
    EXPECT_EQ(out[0], 900 % 256);
    EXPECT_EQ(out[100], 0);

    BufferedSocketStream small(4, 1);
    // Ten bytes in a queue made for 4 force it to grow without losing their order: 'a' is read,
    // 'b' to 'i' are the 8 skipped, and 'j' is left.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(small.WriteByte(static_cast<uint8_t>('a' + i)), 1);
    EXPECT_EQ(small.ReadByte(), 'a');
    EXPECT_EQ(small.Skip(8), 8);
    EXPECT_EQ(small.ReadByte(), 'j');
    EXPECT_EQ(small.ReadByte(), -1);
    EXPECT_EQ(small.Read(out.data(), 1), -1);

    // 1000 of the 1100 bytes were read, so 103 are queued when Close comes; the -1 results below
    // stem from the closed state, not from an empty queue.
    q.Write(bytes.data(), 3);
    q.Close();
    EXPECT_EQ(q.Read(out.data(), 10), -1);  // closed, even with bytes queued
    EXPECT_EQ(q.Available(), -1);
    EXPECT_EQ(q.Write(bytes.data(), 1), -1);
    EXPECT_GE(q.ReadByte(), 0);  // queued bytes still come out one at a time
}

}  // namespace

namespace {

// Reads the whole body; whether it ended with its last chunk.
bool DrainedComplete(const std::string& bytes, std::string* body = nullptr)
{
    PieceInput source(bytes, 7);
    ChunkedInputStream in(&source, true, 0);
    uint8_t buffer[64];
    for (int n; (n = in.ReadInto(buffer, 0, sizeof buffer)) > 0;)
        if (body)
            body->append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    // The last read result cannot answer this, since the "zz" body above ends with -1 just as a
    // whole one does.
    return in.IsComplete();
}

TEST(HttpStreamsTest, AChunkedBodyCompletesOnlyWithItsLastChunk)
{
    std::string body;
    EXPECT_TRUE(DrainedComplete("3\r\nabc\r\n0\r\n\r\n", &body));
    EXPECT_EQ(body, "abc");
    EXPECT_TRUE(DrainedComplete("0;ext\r\n\r\n"));
    EXPECT_TRUE(DrainedComplete("00\r\n"));  // the connection may end after the last chunk
    // The "zz" body leaves the stream closed in ChunkedBodies yet is not complete here, so
    // IsClosed cannot stand in for IsComplete. The 9000 zeros have the value 0 but no line end,
    // and must not pass for a last chunk either.
    const struct {
        const char* name;
        std::string bytes;
    } cut[] = {
        {"missing last chunk", "3\r\nabc\r\n"},
        {"inside a chunk", "5\r\nab"},
        {"no number", "zz\r\n\r\n"},
        {"negative", "-1\r\n\r\n"},
        {"past 32 bits", "fffffffff\r\n\r\n"},
        {"an endless size line", "3\r\nabc\r\n" + std::string(9000, '0')},
        {"nothing", ""},
    };
    for (const auto& c : cut)
        EXPECT_FALSE(DrainedComplete(c.bytes)) << c.name;
}

}  // namespace
