/*
 * Turns the bytes of an 8-bit BMP into a palettised image. A bounded reader supplies the header
 * fields in file order, the sizes and palette count are checked, and then the image is created and
 * its palette and rows are filled in place. Reads past the end give zeros instead of an error, so
 * a file cut off in its palette or rows still decodes, with zeros for the rest. The colour key is
 * settled last, because it is looked up in the finished palette.
 */
#include "graphics/bmp_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/blit.h"
#include "graphics/graphics.h"
#include "graphics/image.h"

namespace {

// Little-endian fields; bytes past the end of the data read as zero.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    // Takes n bytes, lowest first, so 0x34 0x12 reads as 0x1234. The position moves on even past
    // the end; n must not exceed 4, the width of the result.
    uint32_t U(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t byte = pos_ < data_.size() ? data_[pos_] : 0;
            v |= byte << (8 * i);
            ++pos_;
        }
        return v;
    }
    size_t Pos() const { return pos_; }
    void Seek(size_t pos) { pos_ = pos; }
    // Copies up to n bytes, zero-filling what the data lacks.
    void Copy(uint8_t* out, size_t n)
    {
        const size_t have = pos_ < data_.size() ? data_.size() - pos_ : 0;
        const size_t take = have < n ? have : n;
        if (take > 0)
            std::memcpy(out, data_.data() + pos_, take);
        if (take < n)
            std::memset(out + take, 0, n - take);
        pos_ += n;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Read field by field because the file packs these 14 bytes, while the compiler may pad the struct
// after its 16-bit first field.
void ReadBitmapFileHeader(BitmapFileHeader& h, Reader& in)
{
    h.bfType = static_cast<uint16_t>(in.U(2));
    h.bfSize = in.U(4);
    h.bfReserved1 = static_cast<uint16_t>(in.U(2));
    h.bfReserved2 = static_cast<uint16_t>(in.U(2));
    h.bfOffBits = in.U(4);
}

// Takes 40 bytes and leaves the reader at offset 54, where DecodeWindowsBmp expects the palette to
// begin. Width and height are signed, so a negative side can be recognised and refused.
void ReadBitmapInfoHeader(BitmapInfoHeader& h, Reader& in)
{
    h.biSize = in.U(4);
    h.biWidth = static_cast<int32_t>(in.U(4));
    h.biHeight = static_cast<int32_t>(in.U(4));
    h.biPlanes = static_cast<uint16_t>(in.U(2));
    h.biBitCount = static_cast<uint16_t>(in.U(2));
    h.biCompression = in.U(4);
    h.biSizeImage = in.U(4);
    h.biXPelsPerMeter = static_cast<int32_t>(in.U(4));
    h.biYPelsPerMeter = static_cast<int32_t>(in.U(4));
    h.biClrUsed = in.U(4);
    h.biClrImportant = in.U(4);
}

}  // namespace

bool DecodeWindowsBmp(CImage& image, std::span<const uint8_t> data, bool pinkTransparent)
{
    Log(kLogTrace, "LoadWindowsBmp");
    Reader in(data);
    BitmapFileHeader bfh;
    BitmapInfoHeader bih;
    ReadBitmapFileHeader(bfh, in);
    ReadBitmapInfoHeader(bih, in);
    Log(kLogTrace, "bih.biSize=%d", bih.biSize);
    Log(kLogTrace, "bih.biWidth=%d", bih.biWidth);
    Log(kLogTrace, "bih.biHeight=%d", bih.biHeight);
    Log(kLogTrace, "bih.biPlanes=%d", bih.biPlanes);
    Log(kLogTrace, "bih.biBitCount=%d", bih.biBitCount);
    Log(kLogTrace, "bih.biCompression=%d", bih.biCompression);
    Log(kLogTrace, "bih.biSizeImage=%d", bih.biSizeImage);
    Log(kLogTrace, "bih.biXPelsPerMeter=%d", bih.biXPelsPerMeter);
    Log(kLogTrace, "bih.biYPelsPerMeter=%d", bih.biYPelsPerMeter);
    Log(kLogTrace, "bih.biClrUsed=%d", bih.biClrUsed);
    Log(kLogTrace, "bih.biClrImportant=%d", bih.biClrImportant);

    // Empty data reads as an all-zero header and is refused here too, since its bit count is 0.
    // The image has not been touched yet.
    if (bih.biBitCount != 8) {
        Log(kLogError, "only 8bit palletized bitmaps are allowed!");
        return false;
    }
    // The larger of the two counts is taken, and 0 means a full palette: used 16 and important 0
    // give 16 entries, 0 and 0 give 256.
    uint32_t paletteSize = bih.biClrUsed > bih.biClrImportant ? bih.biClrUsed : bih.biClrImportant;
    if (paletteSize == 0)
        paletteSize = 256;
    // An 8-bit picture cannot use more than 256 entries; sides are checked before allocating.
    if (paletteSize > 256 || bih.biWidth <= 0 || bih.biHeight <= 0 || bih.biWidth > kMaxImageSide ||
        bih.biHeight > kMaxImageSide)
        return false;
    const int32_t width = bih.biWidth;
    const int32_t height = bih.biHeight;
    if (!image.CreateWithPalette(width, height, static_cast<int32_t>(paletteSize), false))
        return false;
    Surface& s = image.RawSurface();

    uint8_t entry[4];
    for (uint32_t i = 0; i < paletteSize; ++i) {
        in.Copy(entry, 4);
        // File entries are blue, green, red and a fourth byte that is dropped. The colours are
        // packed for the screen depth set at this moment.
        s.palette[i] = PackScreenRgb(entry[2], entry[1], entry[0]);
    }
    // Rows start at the data offset; a gap after the palette is skipped.
    const size_t paletteEnd = 54 + size_t{paletteSize} * 4;
    // An offset that points into the headers or palette is replaced by the palette's end: 256
    // entries give 54 + 1024 = 1078.
    in.Seek(bfh.bfOffBits >= paletteEnd ? bfh.bfOffBits : paletteEnd);

    const size_t pitch = static_cast<size_t>(s.pitch);
    // The file stores the bottom row first, so row 0 of the file lands in row height - 1. One
    // pitch is read per row, padding included, which relies on the surface's pitch equalling the
    // file's row length rounded up to 4 bytes (width 5, row 8).
    for (int32_t i = 0; i < height; ++i)
        in.Copy(s.pixels + static_cast<size_t>(height - 1 - i) * pitch, pitch);
    s.hasColorKey = 0;

    if (pinkTransparent) {
        SetColorKey(s, PinkColorKey());
        if (s.keyEntryCount > 1) {
            const std::string& name = image.GetFileName();
            if (!name.empty())
                Log(kLogWarning, "Bitmap '%s' has more than one pink entry. It's possible that "
                                  "transparency is not handled correctly in this case.",
                                  name.c_str());
            else
                Log(kLogWarning, "Bitmap has more than one pink entry. It's possible that "
                                   "transparency is not handled correctly in this case.");
        }
    }
    return true;
}
