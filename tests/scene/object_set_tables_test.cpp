/*
 * Checks how ObjectSetTables reads a sprite set's tables from raw bytes. Body holds the fields of
 * a small valid set, Bytes() lays them out in the order the parser reads them, and Parse() runs
 * ParseBody and then ParseNames over them with one shared read position. The tests change single
 * fields of a Body and compare what the accessors return, or which status a broken body gives.
 * Images of five bytes and sprites of four go with large false, seven and six bytes with large
 * true.
 */
#include "scene/sprites/object_set_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The body of a set after the lead and version bytes, built field by field.
struct Body {
    // The counts are written as they stand and not taken from the tables below. A test that adds
    // rows must set them too, and RefusedBodies can make them disagree with the data.
    int16_t imageCount = 1;
    int16_t spriteCount = 1;
    std::vector<uint16_t> bits = {65535};
    uint8_t rle = 0;
    uint8_t fontByte = 0;
    std::vector<uint16_t> fonts;
    std::vector<std::vector<uint8_t>> images = {{0, 0, 1, 1, 0}};
    std::vector<std::vector<uint8_t>> sprites = {{0, 0, 0, 0}};
    std::vector<uint8_t> names = {'\n'};

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        auto u16 = [&](uint32_t v) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        };
        u16(static_cast<uint16_t>(imageCount));
        u16(static_cast<uint16_t>(spriteCount));
        out.push_back(static_cast<uint8_t>(bits.size()));
        out.push_back(rle);
        for (uint16_t b : bits)
            u16(b);
        out.push_back(fontByte);
        for (uint16_t f : fonts)
            u16(f);
        for (const auto* table : {&images, &sprites}) {
            // Tables go out column by column: the rows {1, 2} and {5, 6} become 1, 5, 2, 6. The
            // width comes from the first row, so no later row may be shorter.
            const size_t width = table->empty() ? 0 : table->front().size();
            for (size_t col = 0; col < width; ++col)
                for (const auto& e : *table)
                    out.push_back(e[col]);
        }
        out.insert(out.end(), names.begin(), names.end());
        return out;
    }
};

ObjectSetTables::Status Parse(const Body& body, ObjectSetTables& t, bool large, bool withFonts = true)
{
    const std::vector<uint8_t> bytes = body.Bytes();
    size_t pos = 0;
    const auto status = t.ParseBody(bytes, pos, large, withFonts);
    // The names start where ParseBody leaves pos, so they are read only when the body was
    // accepted.
    if (status == ObjectSetTables::Status::kOk)
        t.ParseNames(bytes, pos);
    return status;
}

TEST(ObjectSetTables, Version5SpriteBytes)
{
    struct Case {
        std::vector<uint8_t> entry;
        int32_t image, flip, anchorX, anchorY;
    };
    // The last byte packs the image number's high nibble, the flip in 0x30 and the signs of the
    // anchors in 0x40 and 0x80. So 250 with 0x40 is 250 - 256 = -6, 200 with 0x80 is -56, and
    // 0x34, 0x32 give image 0x234 with flip 3.
    const Case cases[] = {
        {{250, 3, 0, 0x40}, 0, 0, -6, 3},
        {{250, 200, 0, 0x80}, 0, 0, 250, -56},
        {{1, 2, 0x34, 0x32}, 0x234, 3, 1, 2},
        {{0, 0, 0xFF, 0x1F}, 0xFFF, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Body body;
        // With 4096 images even 0xFFF, the largest number twelve bits can hold, names an existing
        // one; otherwise the last case would be refused as a bad reference.
        body.imageCount = 0x1000;
        body.images.assign(0x1000, {0, 0, 1, 1, 0});
        body.sprites = {c.entry};
        ObjectSetTables t;
        ASSERT_EQ(Parse(body, t, false), ObjectSetTables::Status::kOk);
        EXPECT_EQ(t.ImageOf(0), c.image);
        EXPECT_EQ(t.Flip(0), c.flip);
        EXPECT_EQ(t.AnchorX(0), c.anchorX);
        EXPECT_EQ(t.AnchorY(0), c.anchorY);
    }
}

TEST(ObjectSetTables, Version6Entries)
{
    Body body;
    body.imageCount = 6;
    body.images.assign(6, {0, 0, 0, 0, 0, 0, 0});
    // Byte 3 holds the high nibbles of source x (0xA) and width (5), byte 5 those of source y (3)
    // and height (0xB), hence 0xA10, 0x530, 0x320 and 0xB40.
    body.images[5] = {0x10, 0x20, 0x30, 0xA5, 0x40, 0x3B, 2};
    body.bits = {1, 2, 65535};
    // Two signed 16-bit anchors, 0xFFFE = -2 and 0x012C = 300, then 0xC005, whose top two bits are
    // flip 3 and whose low part is image 5.
    body.sprites = {{0xFE, 0xFF, 0x2C, 0x01, 0x05, 0xC0}};
    ObjectSetTables t;
    ASSERT_EQ(Parse(body, t, true), ObjectSetTables::Status::kOk);
    EXPECT_EQ(t.ImageOf(0), 5);
    EXPECT_EQ(t.Flip(0), 3);
    EXPECT_EQ(t.AnchorX(0), -2);
    EXPECT_EQ(t.AnchorY(0), 300);
    EXPECT_EQ(t.ImageSourceX(5), 0xA10);
    EXPECT_EQ(t.ImageSourceY(5), 0x320);
    EXPECT_EQ(t.ImageWidth(5), 0x530);
    EXPECT_EQ(t.ImageHeight(5), 0xB40);
    EXPECT_EQ(t.ImageKeyword(5), 2);
}

TEST(ObjectSetTables, TablesAreStoredByColumns)
{
    Body body;
    body.imageCount = 2;
    // These go out as 1, 5, 2, 6 and so on, so the second byte is image 1's source x; a reader
    // going row by row would take 2 there.
    body.images = {{1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}};
    body.spriteCount = 2;
    body.sprites = {{9, 0, 1, 0}, {10, 0, 0, 0}};
    ObjectSetTables t;
    ASSERT_EQ(Parse(body, t, false), ObjectSetTables::Status::kOk);
    EXPECT_EQ(t.ImageSourceX(1), 5);
    EXPECT_EQ(t.ImageHeight(0), 4);
    EXPECT_EQ(t.AnchorX(0), 9);
    EXPECT_EQ(t.ImageOf(0), 1);
    EXPECT_EQ(t.AnchorX(1), 10);
}

TEST(ObjectSetTables, FontSection)
{
    struct Case {
        uint8_t byte;
        size_t entries;
        bool withFonts;
    };
    // The low seven bits count the entries and the top bit does not: 0x83 and 0x03 both announce
    // three, 0x80 none.
    const Case cases[] = {{0x83, 3, true}, {0x03, 3, true}, {0x80, 0, true}, {0x82, 2, false}};
    for (const Case& c : cases) {
        Body body;
        body.fontByte = c.byte;
        body.fonts.assign(c.entries, 0x8012);
        ObjectSetTables t;
        // Without fonts the entries are passed over, or they would be read as the image table.
        ASSERT_EQ(Parse(body, t, false, c.withFonts), ObjectSetTables::Status::kOk) << int(c.byte);
        EXPECT_EQ(t.fontEntries.size(), c.withFonts ? c.entries : 0u);
        EXPECT_EQ(t.fontByte, c.withFonts ? c.byte : 0);
        EXPECT_EQ(t.ImageWidth(0), 1);
    }
}

TEST(ObjectSetTables, NamesDropCrAndStopAtLfOrNul)
{
    Body body;
    body.bits = {1, 2, 3, 4};
    // Four keywords ask for four names: the carriage return vanishes from "ab", the second line
    // feed gives an empty name, the zero byte ends "c" and the end of the data ends "d".
    body.names = {'a', '\r', 'b', '\n', '\n', 'c', 0, 'd'};
    ObjectSetTables t;
    ASSERT_EQ(Parse(body, t, false), ObjectSetTables::Status::kOk);
    EXPECT_EQ(t.keywordNames, (std::vector<std::string>{"ab", "", "c", "d"}));
}

// A sprite whose image names a keyword outside the list is read like any other: it draws
// nothing, and the set's other sprites draw.
TEST(ObjectSetTables, AnImageMayNameAKeywordTheSetLacks)
{
    for (const bool large : {false, true}) {
        Body body;
        body.bits = {65535, 65535};
        body.imageCount = 2;
        body.spriteCount = 2;
        // The keyword is an image's last byte. With two keywords in the set, 7 lies outside the
        // list and 1 is the last valid one.
        body.images = large ? std::vector<std::vector<uint8_t>>{{0, 0, 1, 0, 1, 0, 7}, {0, 0, 1, 0, 1, 0, 1}}
                            : std::vector<std::vector<uint8_t>>{{0, 0, 1, 1, 7}, {0, 0, 1, 1, 1}};
        body.sprites = large ? std::vector<std::vector<uint8_t>>{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0}}
                             : std::vector<std::vector<uint8_t>>{{0, 0, 0, 0}, {0, 0, 1, 0}};
        ObjectSetTables t;
        ASSERT_EQ(Parse(body, t, large), ObjectSetTables::Status::kOk) << large;
        EXPECT_EQ(t.ImageKeyword(t.ImageOf(0)), 7) << large;
        EXPECT_EQ(t.ImageKeyword(t.ImageOf(1)), 1) << large;
    }
}

TEST(ObjectSetTables, RefusedBodies)
{
    using S = ObjectSetTables::Status;
    struct Case {
        const char* what;
        Body body;
        S status;
    };
    std::vector<Case> cases;
    cases.push_back({"negative image count", Body{}, S::kBadCounts});
    cases.back().body.imageCount = -1;
    cases.push_back({"negative sprite count", Body{}, S::kBadCounts});
    cases.back().body.spriteCount = -2;
    cases.push_back({"sprite names a missing image", Body{}, S::kBadReference});
    cases.back().body.sprites = {{0, 0, 1, 0}};
    cases.push_back({"counts beyond the data", Body{}, S::kTruncated});
    // Only one image row follows, so the claimed 30000 entries run past the end of the data.
    cases.back().body.imageCount = 30000;
    for (const Case& c : cases) {
        ObjectSetTables t;
        EXPECT_EQ(Parse(c.body, t, false), c.status) << c.what;
    }
    // Every cut inside the body fails; names may be missing.
    const std::vector<uint8_t> bytes = Body{}.Bytes();
    // The default body takes 18 bytes and its names one more. n stops at 17, because 18 bytes
    // would already be a complete body.
    for (size_t n = 0; n + 1 < bytes.size(); ++n) {
        ObjectSetTables t;
        size_t pos = 0;
        EXPECT_EQ(t.ParseBody({bytes.data(), n}, pos, false, true), S::kTruncated) << n;
    }
}

}  // namespace
