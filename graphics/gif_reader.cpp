/*
 * Decodes the first image of a GIF89a file into an 8-bit palettised image. Decode checks the
 * signature and goes through the screen descriptor, the block list and the image descriptor to
 * DecodeLzw, each step starting where the one before left the shared read position. The LZW stage
 * pulls variable-width codes out of length-prefixed sub-blocks, expands them into strings of
 * palette indices and writes these out row by row. Running out of data sets ended_ and makes the
 * decode fail, though rows already written stay in the image.
 */
#include "graphics/gif_reader.h"

#include <cstring>

#include "core/log.h"
#include "graphics/graphics.h"
#include "graphics/image.h"

namespace {

// Indexed by code width, 0 to 12 bits; entry n keeps the low n bits. DecodeLzw never widens its
// codes past 12.
constexpr uint32_t kCodeMask[13] = {0,     1,     3,     7,     0xF,   0x1F, 0x3F,
                                    0x7F,  0xFF,  0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int32_t kTableSize = 4096;

}  // namespace

// Returns 0 at the end of the data, which is also a valid byte, so callers that must tell them
// apart look at ended_.
int CGifFile::ReadByte()
{
    if (pos_ >= data_.size()) {
        ended_ = true;
        return 0;
    }
    return data_[pos_++];
}

uint32_t CGifFile::ReadU16()
{
    const uint32_t lo = static_cast<uint32_t>(ReadByte());
    const uint32_t hi = static_cast<uint32_t>(ReadByte());
    return lo | (hi << 8);
}

// All or nothing: a short read zeroes the whole output and moves to the end. The subtraction
// cannot wrap, because pos_ never passes data_.size().
bool CGifFile::ReadBytes(uint8_t* out, size_t n)
{
    if (data_.size() - pos_ < n) {
        std::memset(out, 0, n);
        pos_ = data_.size();
        ended_ = true;
        return false;
    }
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool CGifFile::SkipBytes(size_t n)
{
    if (data_.size() - pos_ < n) {
        pos_ = data_.size();
        ended_ = true;
        return false;
    }
    pos_ += n;
    return true;
}

bool CGifFile::Decode(CImage& image, std::span<const uint8_t> data)
{
    data_ = data;
    pos_ = 0;
    ended_ = false;
    target_ = &image;
    uint8_t signature[3];
    if (!ReadBytes(signature, 3) || std::memcmp(signature, "GIF", 3) != 0) {
        Log(kLogError, "CGifFile: not a GIF file");
        return false;
    }
    uint8_t version[3];
    // The result needs no check: a short read leaves zeros, which match neither version and are
    // refused below.
    ReadBytes(version, 3);
    if (std::memcmp(version, "87a", 3) == 0) {
        Log(kLogError, "CGifFile: GIF 87a not supported");
        return false;
    }
    if (std::memcmp(version, "89a", 3) != 0) {
        Log(kLogError, "CGifFile: unknown GIF format");
        return false;
    }
    return ReadScreenDescriptor();
}

bool CGifFile::ReadScreenDescriptor()
{
    // The logical screen's size, background colour and aspect are not used: each image draws
    // its own rectangle.
    ReadU16();
    ReadU16();
    const int flags = ReadByte();
    ReadByte();
    ReadByte();
    if (ended_)
        return false;
    if (flags & 0x80) {
        // The low three bits give the table size as a power of two, from 2 to 256: a value of 1
        // gives 4 colours.
        globalColorCount_ = 1 << ((flags & 7) + 1);
        for (int32_t i = 0; i < globalColorCount_; ++i) {
            uint8_t rgb[3];
            if (!ReadBytes(rgb, 3))
                return false;
            globalColors_[i] = PackScreenRgb(rgb[0], rgb[1], rgb[2]);
        }
    } else {
        // Without a global table a grey ramp stands in, so an image that has no local table either
        // still gets colours.
        globalColorCount_ = 256;
        for (uint32_t i = 0; i < 256; ++i)
            globalColors_[i] = PackScreenRgb(i, i, i);
    }
    return ReadBlocks();
}

// Walks the blocks until the first image or the trailer. A trailer met first also returns true,
// with imagesRead_ still 0, so a caller has to check ImagesRead to know that the image was filled.
// Bytes that introduce no known block are passed over.
bool CGifFile::ReadBlocks()
{
    imagesRead_ = 0;
    for (;;) {
        const int introducer = ReadByte();
        if (ended_)
            return false;
        if (introducer == 0x21) {
            const int label = ReadByte();
            if (label == 0xF9) {
                const int size = ReadByte();
                // The extra byte is the block's terminator. If the size byte itself was missing,
                // this skip fails as well, so ended_ needs no separate test.
                if (!SkipBytes(static_cast<size_t>(size) + 1))
                    return false;
            } else {
                // Other extensions are chains of sub-blocks, each led by its length; a length of 0
                // closes the chain.
                for (;;) {
                    const int size = ReadByte();
                    if (ended_)
                        return false;
                    if (size == 0)
                        break;
                    if (!SkipBytes(static_cast<size_t>(size)))
                        return false;
                }
            }
        } else if (introducer == 0x2C) {
            if (!ReadImage())
                return false;
            ++imagesRead_;
            return true;
        } else if (introducer == 0x3B) {
            return true;
        }
    }
}

// Creates the target before the pixels are known, with a palette from the image's own table if it
// has one, else from the global colours.
bool CGifFile::ReadImage()
{
    ReadU16();  // left
    ReadU16();  // top
    const int32_t width = static_cast<int32_t>(ReadU16());
    const int32_t height = static_cast<int32_t>(ReadU16());
    const int flags = ReadByte();
    if (ended_)
        return false;
    const bool local = (flags & 0x80) != 0;
    const int32_t paletteSize = local ? 1 << ((flags & 7) + 1) : globalColorCount_;
    if (!target_->CreateWithPalette(width, height, paletteSize, false))
        return false;
    uint32_t* palette = target_->RawSurface().palette;
    if (local) {
        for (int32_t i = 0; i < paletteSize; ++i) {
            uint8_t rgb[3];
            if (!ReadBytes(rgb, 3))
                return false;
            palette[i] = PackScreenRgb(rgb[0], rgb[1], rgb[2]);
        }
    } else {
        std::memcpy(palette, globalColors_, static_cast<size_t>(paletteSize) * sizeof(uint32_t));
    }
    return DecodeLzw(static_cast<uint32_t>(width));
}

// Hides the sub-block borders from ReadCode: when one block is used up the next is loaded whole,
// so a code may span two blocks. A length byte is at most 255, which fits block_.
bool CGifFile::NextCodeByte()
{
    if (blockBytesLeft_ <= 0) {
        const int size = ReadByte();
        // The data's sub-blocks ended (or the file did) before the ending code.
        if (ended_ || size == 0)
            return false;
        if (!ReadBytes(block_, static_cast<size_t>(size)))
            return false;
        blockPos_ = 0;
        blockBytesLeft_ = size;
    }
    currentByte_ = block_[blockPos_++];
    --blockBytesLeft_;
    return true;
}

// Codes are packed from the lowest bit up, and bitsLeft_ counts the unread high bits of
// currentByte_. With 9-bit codes and nothing buffered, the first code takes 8 bits of one byte and
// 1 of the next, leaving 7; the second starts with that byte shifted right by 1. Returns -1 when
// the data runs out.
int32_t CGifFile::ReadCode(uint32_t codeWidth)
{
    if (bitsLeft_ == 0) {
        if (!NextCodeByte())
            return -1;
        bitsLeft_ = 8;
    }
    uint32_t code = currentByte_ >> (8 - bitsLeft_);
    while (static_cast<int32_t>(codeWidth) > bitsLeft_) {
        if (!NextCodeByte())
            return -1;
        code |= currentByte_ << bitsLeft_;
        bitsLeft_ += 8;
    }
    bitsLeft_ -= static_cast<int32_t>(codeWidth);
    return static_cast<int32_t>(code & kCodeMask[codeWidth]);
}

bool CGifFile::PutRow(const uint8_t* bytes, uint32_t count)
{
    const Surface& s = target_->RawSurface();
    // Lines past the last row have no room and are dropped.
    if (nextRow_ < s.height && s.pixels != nullptr) {
        const uint32_t n = count < static_cast<uint32_t>(s.width) ? count : static_cast<uint32_t>(s.width);
        std::memcpy(s.pixels + static_cast<size_t>(nextRow_) * s.pitch, bytes, n);
    }
    ++nextRow_;
    return true;
}

// Each table entry is a prefix code plus one last byte, so a string is found back to front and
// reversed through stack_. For code size 8, clear is 256, ending 257, the first free slot 258, and
// codes start 9 bits wide.
bool CGifFile::DecodeLzw(uint32_t lineWidth)
{
    nextRow_ = 0;
    currentByte_ = 0;
    blockBytesLeft_ = 0;
    bitsLeft_ = 0;
    blockPos_ = 0;
    prefix_.assign(kTableSize, 0);
    suffix_.assign(kTableSize, 0);
    stack_.assign(kTableSize + 1, 0);

    const int size = ReadByte();
    if (ended_ || size < 2 || size > 9) {
        Log(kLogError, "CGifFile: bad code size");
        return false;
    }
    const int32_t clear = 1 << size;
    const int32_t ending = clear + 1;
    const int32_t firstFree = clear + 2;
    uint32_t codeWidth = static_cast<uint32_t>(size) + 1;
    int32_t topSlot = 1 << codeWidth;
    int32_t slot = firstFree;
    int32_t oldCode = 0;
    int32_t firstChar = 0;

    std::vector<uint8_t> line(lineWidth + 1);
    uint32_t lineFill = 0;
    // Collects pixels into a line and flushes it when full; strings may run across row borders.
    auto emit = [&](uint8_t pixel) {
        line[lineFill++] = pixel;
        if (lineFill == lineWidth) {
            PutRow(line.data(), lineFill);
            lineFill = 0;
        }
    };

    for (;;) {
        int32_t c = ReadCode(codeWidth);
        if (c < 0)
            return false;
        if (c == ending)
            break;
        if (c == clear) {
            codeWidth = static_cast<uint32_t>(size) + 1;
            slot = firstFree;
            topSlot = 1 << codeWidth;
            // Repeated clear codes are taken together. The first code after them has no
            // predecessor, so it is emitted as a plain pixel and defines no table entry.
            do {
                c = ReadCode(codeWidth);
                if (c < 0)
                    return false;
            } while (c == clear);
            if (c == ending)
                break;
            if (c >= slot)
                c = 0;
            oldCode = firstChar = c;
            emit(static_cast<uint8_t>(c));
            continue;
        }
        int32_t code = c;
        int32_t depth = 0;
        // A code past the next free slot is read as that slot, like the code just being defined.
        if (code >= slot) {
            // This code is not in the table yet: its string is the previous one followed by that
            // string's own first pixel. That pixel is pushed first because the stack is emptied
            // from the top.
            code = oldCode;
            stack_[depth++] = static_cast<uint8_t>(firstChar);
        }
        while (code >= firstFree) {
            // A corrupt table can chain in a circle: no real string is longer than the table.
            if (depth >= kTableSize)
                return false;
            stack_[depth++] = suffix_[code];
            code = prefix_[code];
        }
        // The chain ends in a plain pixel, the string's first. The push fits even at the depth
        // limit because stack_ has one element more than the table.
        stack_[depth++] = static_cast<uint8_t>(code);
        // Adds the previous string plus this one's first pixel. Once all 4096 slots are taken
        // nothing more is added until a clear code, and no 12-bit code can then reach slot.
        if (slot < topSlot) {
            firstChar = code;
            suffix_[slot] = static_cast<uint8_t>(code);
            prefix_[slot] = static_cast<uint16_t>(oldCode);
            ++slot;
            oldCode = c;
        }
        // Codes widen as soon as the current width's slots are used up: after slot 511 is filled,
        // the next code is read with 10 bits.
        if (slot >= topSlot && codeWidth < 12) {
            topSlot <<= 1;
            ++codeWidth;
        }
        while (depth > 0)
            emit(stack_[--depth]);
    }
    // Writes a last row that the ending code cut short; its buffer may still hold the previous
    // row's pixels beyond lineFill, so only the filled part is passed.
    if (lineFill > 0)
        PutRow(line.data(), lineFill);
    return true;
}
