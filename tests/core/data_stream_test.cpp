/*
 * Checks typed reads and writes on a byte stream, using a memory block as the backing store.
 * Integers, length-prefixed strings and lines pass through the stream's position, and the return
 * values and counts tell how much was moved, which is how a caller separates a real zero from the
 * end of the data. The last test covers the block itself: reads, skips and writes that reach its
 * end are cut short instead of running past it.
 */
#include "core/data_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "core/string8.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over a copy of the bytes.
struct Over {
    // `bytes` is declared before `stream` and so is built first; the stream works on the vector's
    // storage. Swapping the two members would hand it the data of a vector not yet constructed.
    explicit Over(Bytes b) : bytes(std::move(b)), stream(bytes.data(), static_cast<int>(bytes.size()), false) {}
    Bytes bytes;
    MemoryStream stream;
};

// Copies by length, so zero bytes inside the text take part in the comparison.
Bytes Chars(const CString8& s)
{
    return Bytes(s.GetData(), s.GetData() + s.GetLength());
}

TEST(DataStreamTest, TypedIntegerReads)
{
    enum Kind { S8, S16, S32, U8, U16, U32, BE2S, BE4U, BE3S };
    const struct {
        Bytes bytes;
        Kind kind;
        // 64 bits wide, so that -2 and 0xFFFFFFFE, read from the same four bytes, stay different
        // values.
        int64_t value;
    } cases[] = {
        {{0xFF, 0xFF}, S16, -1},
        {{0xFF, 0xFF}, U16, 65535},
        {{0x00, 0x80}, S16, -32768},
        {{0x00, 0x80}, U16, 32768},
        {{0x80}, S8, -128},
        {{0x80}, U8, 128},
        {{0x78, 0x56, 0x34, 0x12}, S32, 0x12345678},
        {{0xFE, 0xFF, 0xFF, 0xFF}, S32, -2},
        {{0xFE, 0xFF, 0xFF, 0xFF}, U32, 0xFFFFFFFE},
        {{0x00, 0x00, 0x00, 0x0D}, BE4U, 13},
        {{0xFF, 0xFE}, BE2S, -2},
        {{0x80, 0x00, 0x01}, BE3S, -8388607},
    };
    for (const auto& c : cases) {
        Over in(c.bytes);
        int64_t got = 0;
        switch (c.kind) {
        case S8: got = in.stream.ReadS8(); break;
        case S16: got = in.stream.ReadS16(); break;
        case S32: got = in.stream.ReadS32(); break;
        case U8: got = in.stream.ReadU8(); break;
        case U16: got = in.stream.ReadU16(); break;
        case U32: got = in.stream.ReadU32(); break;
        case BE2S: got = in.stream.ReadIntBE(2, true); break;
        case BE4U: got = static_cast<uint32_t>(in.stream.ReadIntBE(4, false)); break;
        // Three bytes are extended from bit 23: 0x800001 is 8388609, and less 2^24 that is
        // -8388607.
        case BE3S: got = in.stream.ReadIntBE(3, true); break;
        }
        EXPECT_EQ(got, c.value) << "case kind " << c.kind << " value " << c.value;
        EXPECT_EQ(in.stream.GetReadCount(), static_cast<int>(c.bytes.size()));
    }
}

TEST(DataStreamTest, ReadsAtTheEndReturnZeroAndSayWhy)
{
    Over in({0x05});
    EXPECT_EQ(in.stream.ReadU8(), 5);
    // The value 0 could also be data, so the read count of 0 is what marks the end.
    EXPECT_EQ(in.stream.ReadU32(), 0u);
    EXPECT_EQ(in.stream.GetReadCount(), 0);
    EXPECT_EQ(in.stream.ReadIntBE(2, false), 0);
    EXPECT_EQ(in.stream.GetReadCount(), 0);
}

TEST(DataStreamTest, StringReads)
{
    // The result counts the bytes consumed, prefix included: 1 + 2 * 2 = 5 for two wide
    // characters. A length of 5 with two bytes left returns 2 + 2 = 4, but the text keeps length 5
    // with a zero tail. The four-byte prefix with its top bit set is a negative length and gives
    // -1.
    const struct {
        Bytes bytes;
        int lengthBytes, charBytes;
        int result;
        bool null;
        Bytes text;
    } cases[] = {
        {{0x03, 0x61, 0x62, 0x63}, 1, 1, 4, false, {0x61, 0x62, 0x63}},
        {{0x00}, 1, 1, 1, true, {}},
        {{0x02, 0x68, 0x00, 0x69, 0x00}, 1, 2, 5, false, {0x68, 0x69}},
        {{0x05, 0x00, 0x61, 0x62}, 2, 1, 4, false, {0x61, 0x62, 0, 0, 0}},
        {{}, 1, 1, 0, true, {}},
        {{0x00, 0x00, 0x00, 0x80}, 4, 1, -1, true, {}},
    };
    for (const auto& c : cases) {
        Over in(c.bytes);
        CString8 text;
        EXPECT_EQ(in.stream.ReadString(text, c.lengthBytes, c.charBytes), c.result);
        EXPECT_EQ(text.IsNull(), c.null);
        EXPECT_EQ(Chars(text), c.text);
    }
}

TEST(DataStreamTest, LineReads)
{
    Over in({0x61, 0x62, 0x0D, 0x0A, 0x63, 0x64});
    CString8 line;
    // The line ending is counted but not stored: "ab", CR and LF make 4. The last line has no
    // ending and counts 2, and 0 then means the end.
    EXPECT_EQ(in.stream.ReadLine(line, 1), 4);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(in.stream.ReadLine(line, 1), 2);
    EXPECT_EQ(line, "cd");
    EXPECT_EQ(in.stream.ReadLine(line, 1), 0);

    Over lf({0x0A});
    // An empty line returns 1 and a non-null string, which keeps it apart from the end of the
    // stream.
    EXPECT_EQ(lf.stream.ReadLine(line, 1), 1);
    EXPECT_FALSE(line.IsNull());
    EXPECT_EQ(line.GetLength(), 0);

    Over zero({0x61, 0x00, 0x62, 0x0A});
    // ReadLine8 drops the zero byte and reads on to the newline, 4 bytes in all. ReadLine treats
    // the same zero as the end of the line and stops after 2.
    EXPECT_EQ(zero.stream.ReadLine8(line), 4);
    EXPECT_EQ(line, "ab");
    zero.stream.SetPosition(0);
    EXPECT_EQ(zero.stream.ReadLine(line, 1), 2);
    EXPECT_EQ(line, "a");

    Over wide({0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x62, 0x01});
    // With two-byte characters the result counts units, not bytes: 'a', CR and LF are 3 units in 6
    // bytes.
    EXPECT_EQ(wide.stream.ReadLine(line, 2), 3);
    EXPECT_EQ(line, "a");
    EXPECT_EQ(wide.stream.ReadLine(line, 2), 1);
    EXPECT_EQ(line, "b");  // the low byte of the unit
}

TEST(DataStreamTest, LongLinesGrowPastTheFirstStorage)
{
    std::string text(100, 'x');
    Bytes bytes(text.begin(), text.end());
    bytes.push_back('\n');
    Over in(bytes);
    CString8 line;
    EXPECT_EQ(in.stream.ReadLine(line, 1), 101);
    EXPECT_EQ(std::string(line.View()), text);
}

TEST(DataStreamTest, TypedWrites)
{
    // The result is not the total written: it is the size of the text when there is any, and
    // otherwise that of the prefix. "ab" with a two-byte prefix returns 2 though 4 bytes go out.
    const struct {
        const char* text;
        int lengthBytes, charBytes;
        int result;
        Bytes written;
    } cases[] = {
        {"ab", 2, 1, 2, {0x02, 0x00, 0x61, 0x62}},
        {"", 2, 1, 2, {0x00, 0x00}},
        {nullptr, 1, 1, 1, {0x00}},
        {"ab", 1, 2, 4, {0x02, 0x61, 0x62, 0x62, 0x00}},
    };
    for (const auto& c : cases) {
        // Filled with 0xEE so that a skipped byte cannot pass for a written zero.
        Bytes block(16, 0xEE);
        MemoryStream out(block.data(), 16, false);
        EXPECT_EQ(out.WriteString(CString8(c.text), c.lengthBytes, c.charBytes), c.result);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + out.GetPosition()), c.written);
    }

    Bytes block(16, 0);
    MemoryStream out(block.data(), 16, false);
    EXPECT_EQ(out.WriteS8(-1), 1);
    EXPECT_EQ(out.WriteU16(0x1234), 2);
    EXPECT_EQ(out.WriteS32(-2), 4);
    EXPECT_EQ(out.WriteU32(0xA1B2C3D4u), 4);
    // The count belongs to the latest write, not to the 11 bytes written so far.
    EXPECT_EQ(out.GetWriteCount(), 4);
    EXPECT_EQ(out.WriteText(CString8("hi")), 2);
    // 1 + 2 + 4 + 4 + 2 = 13 bytes, with the integers stored low byte first.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 13),
              (Bytes{0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 'h', 'i'}));
}

TEST(MemoryStreamTest, ReadSkipWriteStayInsideTheBlock)
{
    Bytes block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStream s(block.data(), 10, false);
    // A null target with length 0 asks how many bytes are left and does not move the position.
    EXPECT_EQ(s.Read(nullptr, 0), 10);
    EXPECT_EQ(s.GetPosition(), 0);

    uint8_t buffer[10] = {};
    EXPECT_EQ(s.Skip(7), 7);
    EXPECT_EQ(s.Read(buffer, 10), 3);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(s.Read(buffer, 10), 0);
    // At the end even a backward skip is refused, so SetPosition is needed to get away from there.
    EXPECT_EQ(s.Skip(-2), 0);  // any skip at the end

    s.SetPosition(3);
    // A skip before the start is refused whole, not cut to -3, whereas a forward skip is cut to
    // what is left: 100 from position 1 moves 9.
    EXPECT_EQ(s.Skip(-5), 0);
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(s.Skip(-2), -2);
    EXPECT_EQ(s.GetPosition(), 1);
    EXPECT_EQ(s.Skip(100), 9);
    EXPECT_EQ(s.GetPosition(), 10);

    s.SetPosition(8);
    const uint8_t more[4] = {0xA, 0xB, 0xC, 0xD};
    // From position 8 two of the four bytes fit; the result tells the caller that the rest was not
    // written.
    EXPECT_EQ(s.Write(more, 4), 2);
    EXPECT_EQ(block[8], 0xA);
    EXPECT_EQ(block[9], 0xB);
    EXPECT_EQ(s.Write(more, 4), 0);
}

}  // namespace
