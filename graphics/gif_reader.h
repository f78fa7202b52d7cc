// GIF reader: the first image of a GIF89a file becomes an 8-bit palettised image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class CImage;

class CGifFile {
public:
    CGifFile() = default;

    // Reads a whole GIF file into the image.
    bool Decode(CImage& image, std::span<const uint8_t> data);

    int32_t ImagesRead() const { return imagesRead_; }

private:
    bool ReadScreenDescriptor();
    bool ReadBlocks();
    bool ReadImage();
    bool DecodeLzw(uint32_t lineWidth);
    int32_t ReadCode(uint32_t codeWidth);
    bool NextCodeByte();
    bool PutRow(const uint8_t* bytes, uint32_t count);

    int ReadByte();
    uint32_t ReadU16();
    bool ReadBytes(uint8_t* out, size_t n);
    bool SkipBytes(size_t n);

    // Input.
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ended_ = false;  // a read ran past the end of the data

    uint32_t globalColors_[256] = {};
    int32_t globalColorCount_ = 0;
    int32_t imagesRead_ = 0;
    int32_t nextRow_ = 0;
    CImage* target_ = nullptr;

    // LZW state, owned by this decoder so that loads may run side by side.
    uint32_t currentByte_ = 0;
    int32_t blockBytesLeft_ = 0;
    int32_t bitsLeft_ = 0;
    int32_t blockPos_ = 0;
    uint8_t block_[257] = {};
    std::vector<uint16_t> prefix_;
    std::vector<uint8_t> suffix_;
    std::vector<uint8_t> stack_;
};
