// The tables of an object set file as read, decoded on each access: image entries (where a
// sprite's pixels lie and in which keyword), sprite entries (image, anchor, flip), the
// keywords' bit numbers and names, and the font section.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ObjectSetTables {
    enum class Status {
        kOk,
        kTruncated,     // the file ends inside a count, table or entry
        kBadCounts,     // a negative count
        kBadReference,  // a sprite names a missing image entry
    };

    // Reads from the image count up to the sprite table. Without fonts (a loading-animation
    // set) the font section is passed over: its count byte and its entries.
    Status ParseBody(std::span<const uint8_t> data, size_t& pos, bool large, bool withFonts);
    // Keyword count lines of 8-bit text up to LF or NUL, CR dropped; lines the file lacks are
    // empty.
    void ParseNames(std::span<const uint8_t> data, size_t& pos);
    void Clear();

    bool large = false;
    int32_t imageCount = -1;
    int32_t spriteCount = -1;
    bool runLengthEncoded = false;
    std::vector<uint16_t> keywordBits;
    std::vector<std::string> keywordNames;
    uint8_t fontByte = 0;  // as stored; 0 when the section was passed over
    std::vector<uint16_t> fontEntries;
    std::vector<uint8_t> images;   // entry after entry, 5 or 7 bytes each
    std::vector<uint8_t> sprites;  // entry after entry, 4 or 6 bytes each

    int32_t KeywordCount() const { return static_cast<int32_t>(keywordBits.size()); }

    // Decoders; n is a valid sprite number (callers check it).
    int32_t ImageOf(int32_t n) const;
    int32_t Flip(int32_t n) const;
    int32_t AnchorX(int32_t n) const;
    int32_t AnchorY(int32_t n) const;
    int32_t ImageSourceX(int32_t image) const;
    int32_t ImageSourceY(int32_t image) const;
    int32_t ImageWidth(int32_t image) const;
    int32_t ImageHeight(int32_t image) const;
    int32_t ImageKeyword(int32_t image) const;

private:
    const uint8_t* Image(int32_t image) const { return images.data() + static_cast<size_t>(image) * (large ? 7 : 5); }
    const uint8_t* Sprite(int32_t n) const { return sprites.data() + static_cast<size_t>(n) * (large ? 6 : 4); }
};
