/*
 * Decodes a PNG held in memory into a CImage, as native screen pixels or palette indices. Decode
 * walks the chunks with a Cursor; palette and transparency chunks only fill members, while an IDAT
 * chunk creates the image and feeds the run of IDAT chunks through one zlib stream. Each row is
 * inflated, unfiltered against the row above and converted. PLTE must come before the image data,
 * because the image's palette is filled when it is created. At the end an alpha plane may give way
 * to a colour key. Chunk checksums are stepped over, not compared.
 */
#include "graphics/png_reader.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/pixel_format.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The bytes
// are widened before shifting to keep the top one out of a signed int's sign bit.
uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Native pixels per channel value: a packed pixel is the OR of its three channel parts.
struct Packer {
    uint32_t r[256];
    uint32_t g[256];
    uint32_t b[256];

    // These 768 calls replace a PackScreenRgb call for each pixel. The OR in operator() is right
    // only as long as one channel's value does not affect the bits of another.
    Packer()
    {
        for (uint32_t v = 0; v < 256; ++v) {
            r[v] = PackScreenRgb(v, 0, 0);
            g[v] = PackScreenRgb(0, v, 0);
            b[v] = PackScreenRgb(0, 0, v);
        }
    }
    uint32_t operator()(uint8_t red, uint8_t green, uint8_t blue) const
    {
        return r[red] | g[green] | b[blue];
    }
};

// Width counts pixels and pitch counts destination bytes. The packer is borrowed and has to live
// as long as the rows are being converted.
struct ConvertContext {
    const Packer* pack;
    uint32_t width;
    uint32_t pitch;
};

using ConvertFn = void (*)(const ConvertContext&, const uint8_t* row, uint8_t* dst, uint8_t* alpha);

// memcpy puts no alignment demand on dst, which a cast to Pixel* would.
template <typename Pixel>
inline void Store(uint8_t* dst, uint32_t x, uint32_t value)
{
    const Pixel v = static_cast<Pixel>(value);
    std::memcpy(dst + x * sizeof(Pixel), &v, sizeof(Pixel));
}

// True colour: `sample` is the byte distance between samples (1 for 8-bit, 2 for 16-bit, whose
// most significant byte comes first).
template <typename Pixel, uint32_t Channels, uint32_t Sample>
void ConvertTrueColor(const ConvertContext& c, const uint8_t* row, uint8_t* dst, uint8_t* alpha)
{
    const Packer& pack = *c.pack;
    for (uint32_t x = 0; x < c.width; ++x, row += Channels * Sample) {
        // For 16-bit samples only the high bytes are used: red, green, blue and alpha come from
        // offsets 0, 2, 4 and 6, and the row moves on by 8. The four-channel form needs a non-null
        // alpha row.
        Store<Pixel>(dst, x, pack(row[0], row[Sample], row[2 * Sample]));
        if constexpr (Channels == 4)
            alpha[x] = PngAlphaToPlane(row[3 * Sample]);
    }
}

// Writes one index byte per pixel, the leftmost pixel coming from the highest bits. At depth 2 the
// byte 0x1B gives 0, 1, 2, 3 through shifts of 6, 4, 2 and 0.
template <uint32_t Depth>
void ConvertIndexed(const ConvertContext& c, const uint8_t* row, uint8_t* dst, uint8_t*)
{
    if constexpr (Depth == 8) {
        std::memcpy(dst, row, c.width);
    } else {
        constexpr uint32_t perByte = 8 / Depth;
        constexpr uint32_t mask = (1u << Depth) - 1;
        uint32_t x = 0;
        for (; x + perByte <= c.width; x += perByte) {
            const uint32_t byte = *row++;
            for (uint32_t k = 0; k < perByte; ++k)
                dst[x + k] = static_cast<uint8_t>((byte >> (8 - Depth * (k + 1))) & mask);
        }
        // The last byte may be only partly used; unpacking it whole would write past the row. Five
        // pixels at depth 2 take one full byte and the top two bits of the next.
        if (x < c.width) {
            const uint32_t byte = *row;
            for (uint32_t k = 0; x < c.width; ++k, ++x)
                dst[x] = static_cast<uint8_t>((byte >> (8 - Depth * (k + 1))) & mask);
        }
    }
}

// Depths the format does not define leave the rows zero (the pixels are not zero-filled when made).
void ConvertNothing(const ConvertContext& c, const uint8_t*, uint8_t* dst, uint8_t*)
{
    std::memset(dst, 0, c.pitch);
}

// The step is the number of bytes per pixel and tells 8-bit samples (3 or 4) from 16-bit ones (6
// or 8).
template <typename Pixel>
ConvertFn PickTrueColor(uint32_t colorType, uint32_t step)
{
    if (colorType == 2 && step == 3) return ConvertTrueColor<Pixel, 3, 1>;
    if (colorType == 2 && step == 6) return ConvertTrueColor<Pixel, 3, 2>;
    if (colorType == 6 && step == 4) return ConvertTrueColor<Pixel, 4, 1>;
    if (colorType == 6 && step == 8) return ConvertTrueColor<Pixel, 4, 2>;
    return ConvertNothing;
}

// Chosen once per image, so the row loop makes a single indirect call per row. Paletted images are
// converted by bit depth alone, the others by the depth of the surface.
ConvertFn PickConvert(uint32_t colorType, uint32_t bitDepth, uint32_t step, int32_t bitsPerPixel)
{
    if (colorType == 3) {
        switch (bitDepth) {
        case 1: return ConvertIndexed<1>;
        case 2: return ConvertIndexed<2>;
        case 4: return ConvertIndexed<4>;
        case 8: return ConvertIndexed<8>;
        default: return ConvertNothing;
        }
    }
    if (bitsPerPixel == 16)
        return PickTrueColor<uint16_t>(colorType, step);
    if (bitsPerPixel == 32)
        return PickTrueColor<uint32_t>(colorType, step);
    return ConvertNothing;
}

// Must run left to right, since each byte adds the already restored byte one pixel before it. The
// first Step bytes have no left neighbour and stay as they are. Having Step as a constant gives
// each common pixel size its own loop.
template <uint32_t Step>
void SubT(uint8_t* row, uint32_t length)
{
    for (uint32_t i = Step; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - Step]);
}

template <uint32_t Step>
void AverageT(uint8_t* row, const uint8_t* prev, uint32_t length)
{
    // The first pixel has no left neighbour, so only half of the byte above counts. The minimum
    // guards rows shorter than one pixel.
    const uint32_t head = Step < length ? Step : length;
    for (uint32_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    // The sum is formed in int, keeping its ninth bit: 200 and 100 average to 150. Only the final
    // result wraps to a byte.
    for (uint32_t i = Step; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - Step] + prev[i]) >> 1));
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c, ties going to
// a, then b. For 10, 20 and 12 the estimate is 18 and the distances are 8, 2 and 6, so 20 is
// returned.
inline uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int ab = pa <= pb ? a : b;
    const int pab = pa <= pb ? pa : pb;
    return static_cast<uint8_t>(pab <= pc ? ab : c);
}

template <uint32_t Step>
void PaethT(uint8_t* row, const uint8_t* prev, uint32_t length)
{
    // With left and upper left both zero the predictor always comes out as the byte above, so the
    // first pixel needs no call to Paeth.
    const uint32_t head = Step < length ? Step : length;
    for (uint32_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (uint32_t i = Step; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - Step], prev[i], prev[i - Step]));
}

// The returned pointer belongs to storage, so the caller's vector has to stay alive and unchanged
// while the row is in use.
const uint8_t* ZeroRow(uint32_t length, std::vector<uint8_t>& storage)
{
    storage.assign(length, 0);
    return storage.data();
}

}  // namespace

// A read position over borrowed bytes. pos must never pass data.size(), or Left would wrap to a
// huge value; a failed Read or Skip therefore leaves it where it was.
struct PngDecoder::Cursor {
    std::span<const uint8_t> data;
    size_t pos = 0;

    size_t Left() const { return data.size() - pos; }
    bool Read(void* out, size_t n)
    {
        if (Left() < n)
            return false;
        std::memcpy(out, data.data() + pos, n);
        pos += n;
        return true;
    }
    // Takes 64 bits so that a chunk length plus its checksum cannot wrap: 0xFFFFFFFF + 4 stays
    // larger than the data instead of becoming 3.
    bool Skip(uint64_t n)
    {
        if (Left() < n)
            return false;
        pos += static_cast<size_t>(n);
        return true;
    }
};

// The index in the name list is the returned code, so the order must agree with the kPngChunk
// constants. The names are compared first because tRNS also starts with a lower-case letter and
// would otherwise count as ancillary.
int32_t PngDecoder::ChunkCode(const uint8_t type[4])
{
    static const char* const names[] = {"IHDR", "PLTE", "IDAT", "tRNS", "IEND"};
    for (int32_t i = 0; i < 5; ++i)
        if (std::memcmp(type, names[i], 4) == 0)
            return i;
    if (type[0] >= 'a' && type[0] <= 'z')
        return kPngChunkAncillary;
    return kPngChunkError;
}

void PngDecoder::UnfilterSub(uint8_t* row, uint32_t length, uint32_t step)
{
    switch (step) {
    case 1: SubT<1>(row, length); return;
    case 2: SubT<2>(row, length); return;
    case 3: SubT<3>(row, length); return;
    case 4: SubT<4>(row, length); return;
    case 6: SubT<6>(row, length); return;
    case 8: SubT<8>(row, length); return;
    // Other pixel sizes take the general loop. A step of 0, which RowBytes yields for true colour
    // at depth 1, leaves the row unchanged.
    default:
        for (uint32_t i = step; step != 0 && i < length; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
    }
}

void PngDecoder::UnfilterUp(uint8_t* row, const uint8_t* previous, uint32_t length)
{
    if (previous == nullptr)
        return;
    for (uint32_t i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

void PngDecoder::UnfilterAverage(uint8_t* row, const uint8_t* previous, uint32_t length, uint32_t step)
{
    std::vector<uint8_t> zeros;
    // A missing previous row counts as zeros. ReadImageData never passes null, as its buffer for
    // the row above starts out zeroed.
    const uint8_t* prev = previous != nullptr ? previous : ZeroRow(length, zeros);
    switch (step) {
    case 1: AverageT<1>(row, prev, length); return;
    case 2: AverageT<2>(row, prev, length); return;
    case 3: AverageT<3>(row, prev, length); return;
    case 4: AverageT<4>(row, prev, length); return;
    case 6: AverageT<6>(row, prev, length); return;
    case 8: AverageT<8>(row, prev, length); return;
    default:
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t a = (step != 0 && i >= step) ? row[i - step] : 0;
            row[i] = static_cast<uint8_t>(row[i] + ((a + prev[i]) >> 1));
        }
    }
}

void PngDecoder::UnfilterPaeth(uint8_t* row, const uint8_t* previous, uint32_t length, uint32_t step)
{
    std::vector<uint8_t> zeros;
    const uint8_t* prev = previous != nullptr ? previous : ZeroRow(length, zeros);
    switch (step) {
    case 1: PaethT<1>(row, prev, length); return;
    case 2: PaethT<2>(row, prev, length); return;
    case 3: PaethT<3>(row, prev, length); return;
    case 4: PaethT<4>(row, prev, length); return;
    case 6: PaethT<6>(row, prev, length); return;
    case 8: PaethT<8>(row, prev, length); return;
    default:
        for (uint32_t i = 0; i < length; ++i) {
            const bool left = step != 0 && i >= step;
            const int a = left ? row[i - step] : 0;
            const int c = left ? prev[i - step] : 0;
            row[i] = static_cast<uint8_t>(row[i] + Paeth(a, prev[i], c));
        }
    }
}

// Leaves the cursor on the chunk's data, with start holding that offset. The length is peeked
// before the eight header bytes are read, so it is set even on some failures; start is written
// only on success.
int32_t PngDecoder::ReadChunk(Cursor& in, uint32_t& length, uint32_t& start)
{
    uint8_t header[8];
    length = 0;
    if (in.Left() >= 4)
        length = BigEndian32(in.data.data() + in.pos);
    if (!in.Read(header, 8))
        return kPngChunkError;
    start = static_cast<uint32_t>(in.pos);
    return ChunkCode(header + 4);
}

bool PngDecoder::ReadHeader(Cursor& in, uint32_t length)
{
    uint8_t h[13];
    // The header's data is exactly 13 bytes; the skipped 4 are the checksum. The values are only
    // stored here, and Decode checks them.
    if (length != 13 || !in.Read(h, 13) || !in.Skip(4))
        return false;
    width_ = BigEndian32(h);
    height_ = BigEndian32(h + 4);
    bitDepth_ = h[8];
    colorType_ = h[9];
    // h[10] and h[11], the compression and filter methods, have one value each.
    interlaceMethod_ = h[12];
    return true;
}

bool PngDecoder::ReadPalette(Cursor& in, uint32_t length)
{
    // Bytes beyond the palette buffer are skipped rather than stored, so the cursor still ends
    // behind the whole chunk.
    const uint32_t kept = length > sizeof(palette_) ? static_cast<uint32_t>(sizeof(palette_)) : length;
    if (!in.Read(palette_, kept) || !in.Skip(uint64_t{length} - kept) || !in.Skip(4))
        return false;
    paletteLength_ = kept;
    return true;
}

// Remembers the last entry whose alpha is 0: the bytes 255, 0, 128, 0 give index 3. Partly
// transparent entries are not recorded. Decode uses the index for paletted images only.
bool PngDecoder::ReadTransparency(Cursor& in, uint32_t length)
{
    if (in.Left() < uint64_t{length} + 4)
        return false;
    const uint8_t* p = in.data.data() + in.pos;
    for (uint32_t i = 0; i < length; ++i) {
        if (p[i] == 0) {
            transparentIndex_ = i;
            hasTransparentIndex_ = true;
        }
    }
    return in.Skip(uint64_t{length} + 4);
}

namespace {

// The inflater fed from one run of consecutive IDAT chunks.
class IdatInflater {
public:
    IdatInflater() = default;
    ~IdatInflater()
    {
        if (open_)
            inflateEnd(&z_);
    }

    // The result is kept so that the destructor calls inflateEnd only on a stream that was really
    // set up.
    bool Open() { return open_ = (inflateInit(&z_) == Z_OK); }

    // Starts on the data of the current chunk (truncated files give what is there).
    void Feed(const uint8_t* data, size_t available, uint32_t length)
    {
        // The smaller of the two never exceeds the 32-bit length, so the cast to uInt loses
        // nothing. The cast on data only satisfies zlib's pointer type; inflate does not write to
        // its input.
        const size_t n = available < length ? available : length;
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        chunkEnd_ = data + length;
    }
    const uint8_t* ChunkEnd() const { return chunkEnd_; }

    // 1: filled; 0: the chunk is used up; -1: error or the stream ended early.
    int Fill(uint8_t* out, uint32_t& filled, uint32_t wanted)
    {
        // filled belongs to the caller and survives a return of 0, so a row split over two chunks
        // carries on where it stopped after the next Feed.
        while (filled < wanted) {
            if (z_.avail_in == 0)
                return 0;
            z_.next_out = out + filled;
            z_.avail_out = wanted - filled;
            const int ret = inflate(&z_, Z_SYNC_FLUSH);
            filled = wanted - z_.avail_out;
            if (ret == Z_STREAM_END) {
                ended_ = true;
                return filled == wanted ? 1 : -1;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR)
                return -1;
            // There is always output room here, so no progress despite remaining input is an
            // error. With the input used up, the loop goes round and reports 0 instead.
            if (ret == Z_BUF_ERROR && z_.avail_in != 0)
                return -1;
        }
        return 1;
    }
    bool Ended() const { return ended_; }

private:
    z_stream z_{};
    bool open_ = false;
    bool ended_ = false;
    const uint8_t* chunkEnd_ = nullptr;
};

}  // namespace

// Gives the bytes of one row without its filter byte, and in step the distance the filters look
// back. Paletted rows always use step 1, even when several pixels share a byte.
uint64_t PngDecoder::RowBytes(uint32_t& step) const
{
    step = 1;
    uint64_t rowBytes = 0;
    if (colorType_ == 6) {
        step = bitDepth_ * 4 / 8;
        rowBytes = uint64_t{width_} * step;
    } else if (colorType_ == 2) {
        step = bitDepth_ * 3 / 8;
        rowBytes = uint64_t{width_} * step;
    } else if (bitDepth_ == 1) {
        // Partial bytes are rounded up: 10 pixels take 2 bytes at depth 1, 3 at depth 2 and 5 at
        // depth 4. The sums are 64-bit, so a large width cannot wrap.
        rowBytes = (uint64_t{width_} + 7) / 8;
    } else if (bitDepth_ == 2) {
        rowBytes = (uint64_t{width_} + 3) / 4;
    } else if (bitDepth_ == 4) {
        rowBytes = (uint64_t{width_} + 1) / 2;
    } else {
        rowBytes = width_;
    }
    return rowBytes;
}

// Paletted images get the palette read so far, converted to native colours. True-colour images
// take the screen's format, and those of colour type 6 also need an alpha plane.
bool PngDecoder::CreateImage()
{
    CImage& img = *m_img;
    const int32_t w = static_cast<int32_t>(width_);
    const int32_t h = static_cast<int32_t>(height_);
    if (colorType_ == 3) {
        if (!img.CreateWithPaletteForDecoder(w, h, static_cast<int32_t>(paletteLength_ / 3))) {
            Log(kLogError, "LoadPng: m_img->CreateWithPalette failed");
            return false;
        }
        uint32_t* pal = img.RawSurface().palette;
        for (uint32_t i = 0; i < paletteLength_ / 3; ++i)
            pal[i] = PackScreenRgb(palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2]);
        return true;
    }
    const int32_t format = GetScreenColorDepth();
    PixelFormat pf;
    pf.Init(format);
    // The format number is not always the pixel size: format 15 makes 16-bit pixels and format 18
    // makes 32-bit ones.
    const bool made = img.CreateForDecoder(w, h, static_cast<int32_t>(8 * pf.bytesPerPixel), format);
    if (!made || (colorType_ == 6 && !img.CreateAlpha())) {
        // A picture the budget refused is freed by the load; any other keeps clean pixels.
        if (made && !img.WasRefused())
            std::memset(img.RawSurface().pixels, 0, size_t{height_} * img.RawSurface().pitch);
        Log(kLogError, "LoadPng: m_img->Create failed");
        return false;
    }
    return true;
}

bool PngDecoder::ReadImageData(Cursor& in, uint32_t length)
{
    uint32_t step = 1;
    // For the size test below, take a 100 x 100 picture with 3 bytes per pixel: it inflates to 301
    // * 100 = 30100 bytes, so at least 29 bytes must be left, since 28 * 1032 + 1024 is only
    // 29920.
    const uint64_t rowBytes = RowBytes(step);
    // Deflate expands at most 1032 times: a picture larger than the rest of the file can hold
    // is refused before anything is allocated for it.
    if (rowBytes > (1u << 20) ||
        (rowBytes + 1) * height_ > static_cast<uint64_t>(in.Left()) * 1032 + 1024)
        return false;
    if (!CreateImage())
        return false;
    CImage& img = *m_img;
    Surface& s = img.RawSurface();
    uint32_t y = 0;
    // Every row is written below; those a broken file never reaches are cleared instead.
    auto clearRest = [&] {
        // Rows above y keep their decoded pixels. The constant false lets each failure path clear
        // and return in one statement.
        std::memset(s.pixels + size_t{y} * s.pitch, 0, size_t{height_ - y} * s.pitch);
        return false;
    };

    // Each inflated row starts with one byte naming its filter.
    const uint32_t length1 = static_cast<uint32_t>(rowBytes) + 1;
    // The zeroed previous buffer stands for the row above the first one, as the filters expect.
    std::vector<uint8_t> current(length1, 0), previous(length1, 0);

    IdatInflater z;
    if (!z.Open())
        return clearRest();
    z.Feed(in.data.data() + in.pos, in.Left(), length);

    // Moves to the next chunk when it is IDAT; false (cursor unchanged past the CRC) otherwise.
    auto nextIdat = [&](bool requireIdat) -> int {
        // The position comes from the chunk's declared end, not from how far inflate got, so
        // unused bytes in a chunk are stepped over. The 4 bytes behind it are the checksum.
        const size_t end = static_cast<size_t>(z.ChunkEnd() - in.data.data());
        if (end > in.data.size() || in.data.size() - end < 4)
            return -1;
        in.pos = end + 4;
        const size_t save = in.pos;
        uint32_t nextLength = 0, start = 0;
        if (ReadChunk(in, nextLength, start) != kPngChunkIdat) {
            // Going back to the chunk's start lets Decode read its header again and handle it.
            in.pos = save;
            return requireIdat ? -1 : 0;
        }
        z.Feed(in.data.data() + in.pos, in.Left(), nextLength);
        return 1;
    };

    // The surface has its final depth only once CreateImage has run, so the converter cannot be
    // picked earlier.
    const ConvertFn convert = PickConvert(colorType_, bitDepth_, step, s.bitsPerPixel);
    const Packer packer;
    const ConvertContext ctx{&packer, width_, static_cast<uint32_t>(s.pitch)};
    const uint32_t dataBytes = length1 - 1;

    for (; y < height_; ++y) {
        uint32_t filled = 0;
        for (;;) {
            const int r = z.Fill(current.data(), filled, length1);
            if (r == 1)
                break;
            // A return of 0 means the row needs more input, and only another IDAT chunk can supply
            // it; anything else in its place ends the picture here.
            if (r < 0 || nextIdat(true) < 0)
                return clearRest();
        }
        uint8_t* row = current.data() + 1;
        const uint8_t* prev = previous.data() + 1;
        switch (current[0]) {
        case 1: UnfilterSub(row, dataBytes, step); break;
        case 2: UnfilterUp(row, prev, dataBytes); break;
        case 3: UnfilterAverage(row, prev, dataBytes, step); break;
        case 4: UnfilterPaeth(row, prev, dataBytes, step); break;
        // Type 0 is stored unfiltered; unknown types are taken the same way.
        default: break;
        }
        // The alpha plane has width_ bytes per row without padding, unlike the pixels, which
        // follow the pitch.
        uint8_t* alpha = s.pixels != nullptr && img.GetAlpha() != nullptr
                             ? img.GetAlpha() + static_cast<size_t>(y) * width_
                             : nullptr;
        convert(ctx, row, s.pixels + static_cast<size_t>(y) * s.pitch, alpha);
        // The filters of the next row need this row restored but not converted, so the buffers are
        // swapped instead of copied.
        current.swap(previous);
    }

    // Consume the rest of the compressed data, which may run on into further IDAT chunks.
    while (!z.Ended()) {
        // All rows are done, so this output is thrown away; current serves only as scratch space.
        uint32_t filled = 0;
        const int r = z.Fill(current.data(), filled, length1);
        if (r < 0 && !z.Ended())
            return false;
        if (r == 0) {
            const int next = nextIdat(false);
            if (next < 0)
                return false;
            if (next == 0)
                return true;
        }
    }
    // Behind the end of the stream: the rest of this chunk and any IDAT chunks that follow.
    for (;;) {
        const int next = nextIdat(false);
        if (next < 0)
            return false;
        if (next == 0)
            return true;
    }
}

// Gives up the alpha plane for a colour key when each alpha value is 0 or 127 and the transparent
// pixels share one native value that no opaque pixel has. On every early return the plane and the
// key stay as they were.
void PngDecoder::ConvertToColorKey()
{
    CImage& img = *m_img;
    Surface& s = img.RawSurface();
    const uint8_t* alpha = img.GetAlpha();
    if (alpha == nullptr || (s.bitsPerPixel != 16 && s.bitsPerPixel != 32))
        return;
    const bool wide = s.bitsPerPixel == 32;
    // Comparison is on native pixels because the key is one: colours that differ in the file may
    // be equal at 16 bits.
    auto pixelAt = [&](const uint8_t* row, int32_t x) -> uint32_t {
        if (wide) {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return v;
        }
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        return v;
    };
    bool haveKey = false;
    uint32_t key = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t* a = alpha + static_cast<size_t>(y) * s.width;
        const uint8_t* row = s.pixels + static_cast<size_t>(y) * s.pitch;
        for (int32_t x = 0; x < s.width; ++x) {
            if (a[x] == 0) {
                const uint32_t v = pixelAt(row, x);
                if (!haveKey) {
                    haveKey = true;
                    key = v;
                } else if (v != key) {
                    return;
                }
            } else if (a[x] != 127) {
                // Anything between the two ends is partial transparency, which a key cannot
                // express.
                return;
            }
        }
    }
    // An opaque pixel of the key colour would vanish under the key: keep the plane then.
    if (haveKey) {
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t* a = alpha + static_cast<size_t>(y) * s.width;
            const uint8_t* row = s.pixels + static_cast<size_t>(y) * s.pitch;
            for (int32_t x = 0; x < s.width; ++x)
                if (a[x] != 0 && pixelAt(row, x) == key)
                    return;
        }
    }
    // With no transparent pixel at all the plane goes too, and the image is left without a key.
    img.FreeAlpha();
    s.hasColorKey = haveKey ? 1 : 0;
    s.colorKey = key;
}

// Starts from a cleared decoder and an emptied image, so one decoder can be used repeatedly. A
// false result may come after the image was created, so the caller cannot take it to mean that the
// image is empty.
bool PngDecoder::Decode(CImage& image, std::span<const uint8_t> data, bool pinkTransparent)
{
    *this = PngDecoder{};
    m_img = &image;
    image.Free();
    Cursor in{data, 0};
    uint8_t signature[8];
    if (!in.Read(signature, 8)) {
        Log(kLogError, "LoadPng: unable to read signature");
        return false;
    }
    if (std::memcmp(signature, kSignature, 8) != 0) {
        Log(kLogError, "LoadPng: invalid signature");
        return false;
    }
    uint32_t length = 0, start = 0;
    // The header must be the first chunk, since the image data cannot be interpreted without it.
    if (ReadChunk(in, length, start) != kPngChunkIhdr || !ReadHeader(in, length)) {
        Log(kLogError, "LoadPng: invalid chunk");
        return false;
    }
    // ReadImageData writes the rows from top to bottom, one after another, which fits only images
    // that are not interlaced.
    if (interlaceMethod_ != 0) {
        Log(kLogError, "LoadPng: no interlace supported");
        return false;
    }
    if (colorType_ != 2 && colorType_ != 3 && colorType_ != 6) {
        Log(kLogError, "LoadPng: only true color and paletted png files allowed");
        return false;
    }
    // CreateImage turns both sides into signed integers and relies on this limit.
    if (width_ == 0 || height_ == 0 || width_ > uint32_t{kMaxImageSide} ||
        height_ > uint32_t{kMaxImageSide}) {
        Log(kLogError, "LoadPng: invalid image size");
        return false;
    }

    for (bool done = false; !done;) {
        // Each round moves the cursor forward or returns, so the loop ends on any input. Data that
        // stops before IEND fails, even if the picture was complete.
        const int32_t code = ReadChunk(in, length, start);
        switch (code) {
        case kPngChunkPlte:
            if (!ReadPalette(in, length)) {
                Log(kLogError, "LoadPng: could not read PLTE chunk");
                return false;
            }
            break;
        case kPngChunkTrns:
            if (!ReadTransparency(in, length)) {
                Log(kLogError, "LoadPng: could not read tRNS chunk");
                return false;
            }
            break;
        case kPngChunkIdat:
            if (!ReadImageData(in, length)) {
                Log(kLogError, "LoadPng: could not read IDAT chunk");
                return false;
            }
            break;
        case kPngChunkAncillary:
            Log(kLogInfo, "LoadPng: ancillary chunk found...ignoring");
            if (!in.Skip(uint64_t{length} + 4))
                return false;
            break;
        case kPngChunkIend:
            if (!in.Skip(uint64_t{length} + 4))
                return false;
            done = true;
            break;
        // Unrecognised chunks whose name starts with a capital land here and are skipped as well;
        // only running out of data is an error.
        default:
            if (!in.Skip(uint64_t{length} + 4)) {
                Log(kLogError, "LoadPng: unknown error");
                return false;
            }
            break;
        }
    }

    ConvertToColorKey();

    if (!pinkTransparent)
        hasTransparentIndex_ = false;
    // The index comes from the file, so it is checked against the entries actually read before the
    // palette is accessed. The image is given the entry's native colour, not its index.
    if (colorType_ == 3 && hasTransparentIndex_ && transparentIndex_ < paletteLength_ / 3 &&
        image.GetPalette() != nullptr)
        image.SetTransparent(true, image.GetPalette()[transparentIndex_]);
    return true;
}
