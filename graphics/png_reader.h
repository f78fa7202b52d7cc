// PNG reader: true-colour pictures become images in the screen's format (with an alpha plane for
// RGBA), palettised pictures become 8-bit palettised images.
#pragma once

#include <cstdint>
#include <span>

class CImage;

// Chunk type codes.
enum PngChunk : int32_t {
    kPngChunkError = -1,
    kPngChunkAncillary = -2,
    kPngChunkIhdr = 0,
    kPngChunkPlte = 1,
    kPngChunkIdat = 2,
    kPngChunkTrns = 3,
    kPngChunkIend = 4,
};

class PngDecoder {
public:
    PngDecoder() = default;

    // Reads a whole PNG file into the image. pinkTransparent allows the tRNS colour key.
    bool Decode(CImage& image, std::span<const uint8_t> data, bool pinkTransparent);

    // Classifies a chunk type (four bytes).
    static int32_t ChunkCode(const uint8_t type[4]);

    // The four filters, in place on one row (without its filter-type byte). `previous` is null
    // for the first row.
    static void UnfilterSub(uint8_t* row, uint32_t length, uint32_t step);
    static void UnfilterUp(uint8_t* row, const uint8_t* previous, uint32_t length);
    static void UnfilterAverage(uint8_t* row, const uint8_t* previous, uint32_t length, uint32_t step);
    static void UnfilterPaeth(uint8_t* row, const uint8_t* previous, uint32_t length, uint32_t step);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

private:
    struct Cursor;
    int32_t ReadChunk(Cursor& in, uint32_t& length, uint32_t& start);
    bool ReadHeader(Cursor& in, uint32_t length);
    bool ReadPalette(Cursor& in, uint32_t length);
    bool ReadTransparency(Cursor& in, uint32_t length);
    // The bytes of one row without its filter byte; step: the bytes from one pixel to the next
    // that the filters use (1 below 8 bits a pixel).
    uint64_t RowBytes(uint32_t& step) const;
    // The image the rows are written into: palettised, or in the screen's format with an alpha
    // plane for colour type 6.
    bool CreateImage();
    bool ReadImageData(Cursor& in, uint32_t length);
    void ConvertToColorKey();

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t bitDepth_ = 0;
    uint32_t colorType_ = 0;
    uint32_t interlaceMethod_ = 0;
    uint32_t paletteLength_ = 0;
    uint8_t palette_[768] = {};
    CImage* m_img = nullptr;
    uint32_t transparentIndex_ = 0;
    bool hasTransparentIndex_ = false;
};

// Alpha plane values: the PNG's alpha halved, so 127 is opaque.
inline uint8_t PngAlphaToPlane(uint8_t alpha)
{
    return static_cast<uint8_t>(alpha >> 1);
}
