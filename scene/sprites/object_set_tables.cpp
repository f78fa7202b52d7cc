/*
 * Decodes the binary tables of an object set and keeps the entries as raw bytes, from which the
 * accessors pick bit fields on request. ParseBody reads the counts, keyword bits, font section,
 * image table and sprite table in file order, moving the caller's pos past them. ParseNames fills
 * one name for each keyword ParseBody found, so it has to run second. The large flag fixes both
 * entry sizes and the field positions, so it must not change while tables are held.
 */
#include "scene/sprites/object_set_tables.h"

namespace {

bool ReadU8(std::span<const uint8_t> data, size_t& pos, uint32_t& v)
{
    if (pos >= data.size())
        return false;
    v = data[pos++];
    return true;
}

// Little-endian: the bytes 34 12 give 0x1234. With a single byte left it fails and consumes
// nothing.
bool ReadU16(std::span<const uint8_t> data, size_t& pos, uint32_t& v)
{
    if (pos + 2 > data.size())
        return false;
    v = data[pos] | (static_cast<uint32_t>(data[pos + 1]) << 8);
    pos += 2;
    return true;
}

// Columns of `width` bytes for `count` entries, stored column after column, into entries.
bool ReadColumns(std::span<const uint8_t> data, size_t& pos, int32_t count, int32_t width,
                 std::vector<uint8_t>& entries)
{
    const size_t total = static_cast<size_t>(count) * static_cast<size_t>(width);
    if (data.size() - pos < total)
        return false;
    entries.assign(total, 0);
    // Gathers each entry's bytes together, so that one pointer decodes it: for 3 entries of 2
    // bytes, a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2.
    for (int32_t col = 0; col < width; ++col)
        for (int32_t i = 0; i < count; ++i)
            entries[static_cast<size_t>(i) * width + col] = data[pos++];
    return true;
}

}  // namespace

void ObjectSetTables::Clear()
{
    large = false;
    imageCount = spriteCount = -1;
    runLengthEncoded = false;
    keywordBits.clear();
    keywordNames.clear();
    fontByte = 0;
    fontEntries.clear();
    images.clear();
    sprites.clear();
}

ObjectSetTables::Status ObjectSetTables::ParseBody(std::span<const uint8_t> data, size_t& pos,
                                                   bool largeFormat, bool withFonts)
{
    Clear();
    large = largeFormat;
    uint32_t images16 = 0, sprites16 = 0, keywords = 0, rle = 0;
    if (!ReadU16(data, pos, images16) || !ReadU16(data, pos, sprites16) ||
        !ReadU8(data, pos, keywords) || !ReadU8(data, pos, rle))
        return Status::kTruncated;
    // The counts are signed 16-bit values: FF FF reads as -1 and is refused before any table is
    // sized by it.
    const int32_t nImages = static_cast<int16_t>(images16);
    const int32_t nSprites = static_cast<int16_t>(sprites16);
    if (nImages < 0 || nSprites < 0)
        return Status::kBadCounts;
    runLengthEncoded = rle != 0;
    keywordBits.resize(keywords);
    for (uint32_t k = 0; k < keywords; ++k) {
        uint32_t bit = 0;
        if (!ReadU16(data, pos, bit))
            return Status::kTruncated;
        keywordBits[k] = static_cast<uint16_t>(bit);
    }
    uint32_t countByte = 0;
    if (!ReadU8(data, pos, countByte))
        return Status::kTruncated;
    const uint32_t fonts = countByte & 0x7F;
    // Checked for the whole list at once, which lets the loop below ignore the result of ReadU16.
    if (data.size() - pos < size_t{fonts} * 2)
        return Status::kTruncated;
    if (withFonts) {
        fontByte = static_cast<uint8_t>(countByte);
        for (uint32_t f = 0; f < fonts; ++f) {
            uint32_t v = 0;
            ReadU16(data, pos, v);
            fontEntries.push_back(static_cast<uint16_t>(v));
        }
    } else {
        pos += size_t{fonts} * 2;
    }
    if (!ReadColumns(data, pos, nImages, large ? 7 : 5, images) ||
        !ReadColumns(data, pos, nSprites, large ? 6 : 4, sprites))
        return Status::kTruncated;
    // Set only after both tables were read in full, so a truncated file leaves both counts at -1.
    imageCount = nImages;
    spriteCount = nSprites;
    // An image entry may name a keyword the set lacks: its sprites draw nothing.
    for (int32_t n = 0; n < spriteCount; ++n)
        if (ImageOf(n) >= imageCount)
            return Status::kBadReference;
    return Status::kOk;
}

void ObjectSetTables::ParseNames(std::span<const uint8_t> data, size_t& pos)
{
    keywordNames.assign(keywordBits.size(), std::string());
    for (std::string& name : keywordNames) {
        while (pos < data.size()) {
            const uint8_t c = data[pos++];
            if (c == '\n' || c == 0)
                break;
            if (c != '\r')
                name.push_back(static_cast<char>(c));
        }
    }
}

// The image number has 14 bits in a large entry and 12 in a small one; the rest of its last byte
// holds the flip and, in small entries, the anchor signs.
int32_t ObjectSetTables::ImageOf(int32_t n) const
{
    const uint8_t* e = Sprite(n);
    if (large)
        return (e[4] | (e[5] << 8)) & 0x3FFF;
    return e[2] | ((e[3] & 0x0F) << 8);
}

int32_t ObjectSetTables::Flip(int32_t n) const
{
    const uint8_t* e = Sprite(n);
    return large ? (e[5] >> 6) & 3 : (e[3] >> 4) & 3;
}

int32_t ObjectSetTables::AnchorX(int32_t n) const
{
    const uint8_t* e = Sprite(n);
    if (large)
        return static_cast<int16_t>(e[0] | (e[1] << 8));
    // Bit 6 of the last byte acts as a sign bit: e[0] = 250 gives -6 when it is set and 250 when
    // it is clear.
    return (e[3] & 0x40) != 0 ? e[0] - 256 : e[0];
}

int32_t ObjectSetTables::AnchorY(int32_t n) const
{
    const uint8_t* e = Sprite(n);
    if (large)
        return static_cast<int16_t>(e[2] | (e[3] << 8));
    return (e[3] & 0x80) != 0 ? e[1] - 256 : e[1];
}

int32_t ObjectSetTables::ImageSourceX(int32_t image) const
{
    const uint8_t* e = Image(image);
    // Byte 3 is shared with the width: for e[2] = 0x40 and e[3] = 0x21 the width is 0x140 = 320
    // and the column gains 0x200 = 512. Byte 5 serves the row and the height the same way.
    return large ? e[0] | ((e[3] >> 4) << 8) : e[0];
}

int32_t ObjectSetTables::ImageSourceY(int32_t image) const
{
    const uint8_t* e = Image(image);
    return large ? e[1] | ((e[5] >> 4) << 8) : e[1];
}

int32_t ObjectSetTables::ImageWidth(int32_t image) const
{
    const uint8_t* e = Image(image);
    return large ? e[2] | ((e[3] & 0x0F) << 8) : e[2];
}

int32_t ObjectSetTables::ImageHeight(int32_t image) const
{
    const uint8_t* e = Image(image);
    return large ? e[4] | ((e[5] & 0x0F) << 8) : e[3];
}

int32_t ObjectSetTables::ImageKeyword(int32_t image) const
{
    return Image(image)[large ? 6 : 4];
}
