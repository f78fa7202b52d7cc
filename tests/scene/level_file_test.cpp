// The level data file: header forms, cell formats, attributes, and files that do not hold what
// their header announces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "scene/level_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Fill(size_t n, uint8_t value) { return Bytes(n, value); }

struct ReadResult {
    bool ok = false;
    LevelFileHeader header;
    LevelLayer layer;
    std::vector<int8_t> attributes;
};

ReadResult Read(Bytes data, bool baseLayer = true)
{
    ReadResult r;
    MemoryStream stream(data.data(), static_cast<int>(data.size()), false);
    r.ok = ReadLevelLayer(stream, r.header, r.layer, baseLayer ? &r.attributes : nullptr);
    return r;
}

TEST(LevelFile, HeaderFormsAndCellFormats)
{
    struct Case {
        const char* name;
        Bytes data;
        int width, height, tileWidth, tileHeight;
        bool bytes;
    };
    const Case cases[] = {
        {"16-bit sizes", Cat({{0x00, 0x20, 0x01, 0x10, 0x00, 16, 16, 1}, Fill(288 * 16, 0)}),
         288, 16, 16, 16, true},
        {"8-bit sizes, 16-bit cells", Cat({{3, 2, 8, 12, 0}, Fill(3 * 2 * 2, 0)}), 3, 2, 8, 12,
         false},
        {"any format but 1 is 16-bit", Cat({{1, 1, 16, 16, 7}, Fill(2, 0)}), 1, 1, 16, 16, false},
        {"negative tile sizes are read signed", Cat({{1, 1, 0xF0, 0x80, 1}, Fill(1, 0)}), 1, 1,
         -16, -128, true},
        {"empty map", {0, 0, 0, 0, 0, 16, 16, 1}, 0, 0, 16, 16, true},
    };
    for (const Case& c : cases) {
        const ReadResult r = Read(c.data);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.header.width, c.width) << c.name;
        EXPECT_EQ(r.header.height, c.height) << c.name;
        EXPECT_EQ(r.header.tileWidth, c.tileWidth) << c.name;
        EXPECT_EQ(r.header.tileHeight, c.tileHeight) << c.name;
        EXPECT_EQ(r.layer.cellsAreBytes, c.bytes) << c.name;
        EXPECT_EQ(r.layer.Size(), int64_t{c.width} * c.height) << c.name;
        EXPECT_EQ(r.attributes.size(), static_cast<size_t>(c.width * c.height)) << c.name;
    }
}

TEST(LevelFile, CellsAreRowMajorAndLittleEndian)
{
    const ReadResult words = Read({2, 1, 16, 16, 2, 0x05, 0xC0, 0x34, 0x12});
    ASSERT_TRUE(words.ok);
    EXPECT_EQ(words.layer.At(0), 0xC005u);
    EXPECT_EQ(words.layer.At(1), 0x1234u);

    const ReadResult bytes = Read({2, 2, 16, 16, 1, 1, 2, 3, 0xFF, 1, 0xFF, 5, 0x80, 0});
    ASSERT_TRUE(bytes.ok);
    EXPECT_EQ(bytes.layer.At(1), 2u);
    EXPECT_EQ(bytes.layer.At(3), 0xFFu);
    EXPECT_EQ(bytes.attributes, (std::vector<int8_t>{-1, 5, -128, 0}));
}

TEST(LevelFile, AttributesOnlyForTheBaseLayerAndOnlyWithFlagOne)
{
    const Bytes withFlag2 = {1, 2, 16, 16, 1, 9, 9, 2, 7, 7};
    const ReadResult flag2 = Read(withFlag2);
    ASSERT_TRUE(flag2.ok);
    EXPECT_EQ(flag2.attributes, (std::vector<int8_t>{0, 0}));

    // Under-layer: what follows the cells is not read, even a truncated attribute block.
    const ReadResult botlay = Read({1, 2, 16, 16, 1, 9, 9, 1, 7}, false);
    EXPECT_TRUE(botlay.ok);
    EXPECT_TRUE(botlay.attributes.empty());

    // A base layer that ends right after its cells has no attributes.
    const ReadResult noFlag = Read({1, 2, 16, 16, 1, 9, 9});
    ASSERT_TRUE(noFlag.ok);
    EXPECT_EQ(noFlag.attributes, (std::vector<int8_t>{0, 0}));
}

TEST(LevelFile, DataShortOfTheHeaderIsRefused)
{
    const Bytes full = Cat({{2, 2, 16, 16, 2}, Fill(8, 1), {1}, Fill(4, 3)});
    // Every cut inside the header, the cells or the announced attributes fails.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        if (cut == 13)  // right after the cells: no attribute flag, a whole file
            continue;
        EXPECT_FALSE(Read(Bytes(full.begin(), full.begin() + cut)).ok) << "cut at " << cut;
    }
    EXPECT_TRUE(Read(full).ok);
    const Bytes wideHeader = {0, 0x10, 0x00};
    EXPECT_FALSE(Read(wideHeader).ok);
}

TEST(LevelFile, HugeSizesAreRefusedBeforeAllocating)
{
    // 65535 x 65535 cells would overflow a 32-bit count; 4097 x 4097 is over the cap.
    EXPECT_FALSE(Read({0, 0xFF, 0xFF, 0xFF, 0xFF, 16, 16, 1, 0, 0, 0}).ok);
    EXPECT_FALSE(Read({0, 0x01, 0x10, 0x01, 0x10, 16, 16, 1, 0, 0, 0}).ok);
    // The cap itself is a size, not a promise: 4096 x 4096 announced over 3 bytes fails too.
    EXPECT_FALSE(Read({0, 0x00, 0x10, 0x00, 0x10, 16, 16, 1, 0, 0, 0}).ok);
}

TEST(LevelFile, CellDecoding)
{
    struct Case {
        uint32_t value;
        bool isByte;
        int tile, flip;
    } cases[] = {
        {0xFF, true, 63, 3},  {0x3F, true, 63, 0},   {0x41, true, 1, 1},
        {0x80, true, 0, 2},   {0xC005, false, 5, 3}, {0x3FFF, false, 0x3FFF, 0},
        {0x4000, false, 0, 1}, {0x8007, false, 7, 2},
    };
    for (const Case& c : cases) {
        const LevelCell cell = DecodeCell(c.value, c.isByte);
        EXPECT_EQ(cell.tile, c.tile) << std::hex << c.value;
        EXPECT_EQ(cell.flip, c.flip) << std::hex << c.value;
    }
}

}  // namespace
