/*
 * Tests reading ID3v2 tags out of memory, from the whole tag down to single texts. Text, the two
 * frame builders and Tag assemble a tag from the inside out, and Read passes it to Id3ReadTag and
 * returns the fields. Size fields are then bent on purpose to see where the walk over the frames
 * stops and what it keeps. Id3DecodeText and Id3ResolveGenre are also called directly, with output
 * buffers small enough to show the cut and the terminator.
 */
#include "audio/id3_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(uint8_t encoding, const std::string& bytes)
{
    Bytes data;
    data.reserve(1 + bytes.size());
    data.push_back(encoding);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

// The header is ten bytes: a four-letter id, the data size with the high byte first, and two flag
// bytes. The size leaves the header out, so a title of "Song" has size 5 (encoding byte and four
// letters) and takes 15 bytes.
Bytes FrameV23(const std::string& id, const Bytes& data)
{
    Bytes frame(id.begin(), id.end());
    const uint32_t size = static_cast<uint32_t>(data.size());
    frame.insert(frame.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 0, 0});
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// The 2.2 header has only six bytes: a three-letter id and a three-byte size, with no flags.
Bytes FrameV22(const std::string& id, const Bytes& data)
{
    Bytes frame(id.begin(), id.end());
    const uint32_t size = static_cast<uint32_t>(data.size());
    frame.insert(frame.end(), {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// A tag of the given major version around the frames; tagSize overrides the size field.
Bytes Tag(uint8_t major, const std::vector<Bytes>& frames, int64_t tagSize = -1)
{
    Bytes body;
    for (const auto& f : frames)
        body.insert(body.end(), f.begin(), f.end());
    // An override changes the size field alone, never the bytes that follow, so the two can
    // disagree.
    const uint32_t size = tagSize >= 0 ? static_cast<uint32_t>(tagSize) : static_cast<uint32_t>(body.size());
    // The tag size is stored seven bits to a byte and does not count these ten header bytes.
    // 100000 becomes 0, 6, 13, 32, that is 6 * 16384 + 13 * 128 + 32.
    Bytes tag{'I', 'D', '3', major, 0, 0, uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
              uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
    tag.reserve(tag.size() + body.size());
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

Id3TagInfo Read(const Bytes& tag, bool* ok = nullptr)
{
    Id3TagInfo info;
    const bool read = Id3ReadTag(tag.data(), static_cast<int32_t>(tag.size()), &info);
    if (ok)
        *ok = read;
    return info;
}

// Makes the checks compare characters; two char16_t pointers would compare as addresses. The text
// must end in a zero.
std::u16string U(const char16_t* text)
{
    return std::u16string(text);
}

TEST(Id3, FieldsOfEveryVersion)
{
    // The same frame bytes serve for 2.4, whose sizes hold seven bits to a byte: below 128 both
    // forms are equal.
    for (uint8_t major : {3, 4}) {
        const Id3TagInfo tag = Read(Tag(major, {FrameV23("TIT2", Text(0, "Song")), FrameV23("TPE1", Text(3, "Art\xC3\xAF")),
                                                FrameV23("TALB", Text(0, "Album")), FrameV23("TCON", Text(0, "(17)")),
                                                FrameV23("TRCK", Text(0, "3/12")), FrameV23("TDRC", Text(0, "2004-05-06")),
                                                FrameV23("COMM", Text(0, "ignored"))}));
        EXPECT_EQ(U(tag.title), u"Song");
        EXPECT_EQ(U(tag.artist), u"Art\u00EF");
        EXPECT_EQ(U(tag.album), u"Album");
        EXPECT_EQ(U(tag.genre), u"Rock");
        // Reading a number stops at the first character that is not a digit, so "3/12" gives 3 and
        // the date above gives its year.
        EXPECT_EQ(tag.track, 3);
        EXPECT_EQ(tag.year, 2004);
        EXPECT_EQ(tag.unused[0], 0);
    }
    const Id3TagInfo v22 = Read(Tag(2, {FrameV22("TT2", Text(0, "Old")), FrameV22("TP1", Text(0, "Band")),
                                         FrameV22("TAL", Text(0, "Disc")), FrameV22("TCO", Text(0, "Jazz")),
                                         FrameV22("TRK", Text(0, "7")), FrameV22("TYE", Text(0, "1999"))}));
    EXPECT_EQ(U(v22.title), u"Old");
    EXPECT_EQ(U(v22.artist), u"Band");
    EXPECT_EQ(U(v22.album), u"Disc");
    EXPECT_EQ(U(v22.genre), u"Jazz");
    EXPECT_EQ(v22.track, 7);
    EXPECT_EQ(v22.year, 1999);
    const Id3TagInfo tyer = Read(Tag(3, {FrameV23("TYER", Text(0, "1987"))}));
    EXPECT_EQ(tyer.year, 1987);
}

TEST(Id3, RefusedBuffers)
{
    // 25 bytes in all: tag header 10, frame header 10, data 5. Cutting it to 19 leaves one byte
    // too few for the two headers; for 2.2 the same limit is 10 + 6 = 16.
    const Bytes good = Tag(3, {FrameV23("TIT2", Text(0, "Song"))});
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"shorter than 10 bytes", Bytes(good.begin(), good.begin() + 9)},
        {"no ID3", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
        {"major 5", [&] { Bytes b = good; b[3] = 5; return b; }()},
        {"major 255", [&] { Bytes b = good; b[3] = 255; return b; }()},
        {"2.3 below 20 bytes", Bytes(good.begin(), good.begin() + 19)},
        {"2.2 below 16 bytes", Bytes{'I', 'D', '3', 2, 0, 0, 0, 0, 0, 5, 'T', 'T', '2', 0, 0}},
    };
    for (const auto& c : cases) {
        // Starts as true, so a refusal has to come from the call.
        bool ok = true;
        Read(c.bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
}

TEST(Id3, SizesCutTheWalk)
{
    // A tag whose size exceeds the buffer is read up to the buffer's end.
    bool ok = false;
    Id3TagInfo tag = Read(Tag(3, {FrameV23("TIT2", Text(0, "Song"))}, 100000), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(U(tag.title), u"Song");
    // A tag size smaller than the frames: the frame past it is not read.
    const Bytes two = Tag(3, {FrameV23("TIT2", Text(0, "Song")), FrameV23("TPE1", Text(0, "Art"))}, 15);
    // The size of 15 covers exactly the first frame, header included, though the second one is
    // there in the buffer.
    tag = Read(two);
    EXPECT_EQ(U(tag.title), u"Song");
    EXPECT_EQ(tag.artist[0], 0);
    // A zero or oversized frame size ends the walk, keeping what was read.
    Bytes damaged = Tag(3, {FrameV23("TIT2", Text(0, "Song")), FrameV23("TPE1", Text(0, "Art"))});
    // Skips the tag header (10) and the first frame (15) to the lowest size byte of the second.
    // Its size goes from 4 to 240, with only 4 bytes of data left.
    damaged[10 + 15 + 7] = 0xF0;
    tag = Read(damaged, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(U(tag.title), u"Song");
    EXPECT_EQ(tag.artist[0], 0);
    // The top bit of a 2.3/2.4 size is cleared: 0x80000005 reads as 5.
    Bytes topBit = Tag(4, {FrameV23("TIT2", Text(0, "Song"))});
    // The highest size byte of the first frame, four bytes into its header.
    topBit[10 + 4] = 0x80;
    tag = Read(topBit);
    EXPECT_EQ(U(tag.title), u"Song");
}

TEST(Id3, FrameMustFitWithItsHeader)
{
    // The frame claims 8 data bytes, but only 17 bytes of tag (and of buffer) remain for its
    // header and data: the size alone (8 <= 17) would read past the buffer's end.
    Bytes tag = Tag(3, {}, 17);
    // The eight data bytes are the encoding byte 0 and seven letters, so the whole frame takes 18
    // bytes. The insert below drops the last one.
    const Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 8, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    tag.insert(tag.end(), frame.begin(), frame.end() - 1);
    bool ok = false;
    Id3TagInfo info = Read(tag, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.title[0], 0);
    // With the header counted the same frame reads once it fits.
    Bytes fits = Tag(3, {}, 18 + 10);
    fits.insert(fits.end(), frame.begin(), frame.end());
    // Ten zero bytes form a frame header of size 0, which ends the walk after the title.
    fits.insert(fits.end(), 10, 0);
    info = Read(fits);
    EXPECT_EQ(U(info.title), u"ABCDEFG");
}

TEST(Id3, TextEncodings)
{
    // The first data byte chooses the encoding. Texts with zero bytes are given an explicit
    // length, as the literal would otherwise end at the first one. Some literals are split because
    // a hex escape would take a following A as another digit.
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
        std::u16string expected;
    } cases[] = {
        {"latin-1 byte per unit", Text(0, "caf\xE9"), true, u"caf\u00E9"},
        {"latin-1 stops at NUL", Text(0, std::string("ab\0cd", 5)), true, u"ab"},
        {"BOM FF FE", Text(1, std::string("\xFF\xFE" "A\0B\0", 6)), true, u"AB"},
        {"BOM FE FF", Text(1, std::string("\xFE\xFF\0A\0B", 6)), true, u"AB"},
        {"BOM odd byte", Text(1, std::string("\xFE\xFF\0A\0", 5)), true, u"A"},
        {"UTF-16BE", Text(2, std::string("\0A\0B", 4)), true, u"AB"},
        {"UTF-8", Text(3, "\xE2\x82\xAC" "1"), true, u"\u20AC" "1"},
        {"UTF-16 without BOM", Text(1, std::string("A\0B\0", 4)), false, u""},
        {"unknown", Text(9, "abc"), false, u""},
        {"one byte BOM frame", Bytes{1}, false, u""},
        {"two byte BOM frame", Bytes{1, 0xFF}, false, u""},
        {"two byte UTF-16BE", Bytes{2, 0x41}, true, u""},
    };
    for (const auto& c : cases) {
        char16_t out[16];
        // The filler shows whether a refused text left the buffer alone: its first unit must still
        // be '#'.
        std::fill(std::begin(out), std::end(out), u'#');
        const bool ok = Id3DecodeText(c.data.data(), static_cast<int32_t>(c.data.size()), out, 16);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok)
            EXPECT_EQ(std::u16string(out), c.expected) << c.what;
        else
            EXPECT_EQ(out[0], u'#') << c.what;
    }
    // Capacity bounds the copy and always leaves the terminator.
    const Bytes longText = Text(1, std::string("\xFF\xFE") + std::string(40, 'x'));
    char16_t four[4];
    ASSERT_TRUE(Id3DecodeText(longText.data(), static_cast<int32_t>(longText.size()), four, 4));
    // The 40 letters form 20 units of 0x7878. Room for four leaves three of them and the
    // terminator.
    EXPECT_EQ(std::u16string(four), u"\x7878\x7878\x7878");
}

TEST(Id3, Genres)
{
    // A number in parentheses is looked up as a genre, 147 being the highest one here that has a
    // name. 4294967313 is 2^32 + 17 and so reads as 17. Text in parentheses that names no genre
    // comes back without the closing one, and other text is copied as it is.
    struct Case {
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {u"(17)", u"Rock"},
        {u"(0)", u"Blues"},
        {u"(147)", u"Synthpop"},
        {u"(148)", u"(148"},
        {u"(200)", u"(200"},
        {u"(4294967313)", u"Rock"},  // wraps in 32 bits, no overflow
        {u"(RX)", u"(RX"},
        {u"Trance", u"Trance"},
        {u"(17", u"(17"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        EXPECT_TRUE(Id3ResolveGenre(c.text.c_str(), out, 64));
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t small[3];
    // The resolved name is cut to the buffer like any text: two letters and the terminator.
    Id3ResolveGenre(u"(17)", small, 3);
    EXPECT_EQ(std::u16string(small), u"Ro");
}

TEST(Id3, LongNumbersWrapWithoutUndefinedBehaviour)
{
    // The digits run far past 32 bits, and the value kept is the remainder. The slash ends the
    // first number, and the minus sign of the second is applied to the wrapped value.
    const Id3TagInfo tag = Read(Tag(3, {FrameV23("TRCK", Text(0, "99999999999999999999/3")),
                                        FrameV23("TYER", Text(0, "-99999999999999999999"))}));
    // 99999999999999999999 mod 2^32
    EXPECT_EQ(tag.track, 1661992959);
    EXPECT_EQ(tag.year, -1661992959);
}

}  // namespace
