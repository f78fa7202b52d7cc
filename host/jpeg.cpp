#include "host/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace host {

namespace {

// libjpeg's default error exit ends the process; this one jumps back to the call that failed.
// The functions that set the jump point keep no C++ objects with destructors alive across it.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    longjmp(manager->jump, 1);
}

void OutputMessage(j_common_ptr) {}

constexpr int kRowBatch = 16;

// Where the scratch batch's rows start: 8 bytes past a 16-byte boundary. The library's vector
// colour conversion writes a row that starts on a 16-byte (SSE2) or 32-byte (AVX2) boundary with
// non-temporal stores, past the cache; the batch is read back at once, so on such a boundary every
// batch would go out to memory and back (a tenth more time for a whole picture). The row stride is
// a multiple of 16, so that every row keeps that placement.
constexpr size_t kScratchOffset = 8;

size_t ScratchStride(int width)
{
    return (static_cast<size_t>(width) * 4 + 15) / 16 * 16;
}

// A Huffman-coded picture spends at least one bit on each 8x8 block of its first scan, so it
// holds at most 512 pixels per byte (a flat grey picture with the shortest codes); twice that
// leaves room for any real file while a header that claims far more pixels than its bytes
// could carry (8192 x 8192 in 629 bytes) is refused before anything is allocated for it.
// Arithmetic coding can go further; pictures that flat are not what packages ship.
constexpr uint64_t kMaxPixelsPerByte = 1024;

// The library's own working memory (the coefficient buffers of progressive pictures, about
// 100 MB for 4096 x 4096 with full-size chroma); a larger picture that would need more is
// refused rather than let one decode take as much as every picture the caller holds.
constexpr long kMaxWorkingMemory = 128L * 1024 * 1024;

}  // namespace

struct JpegDecoder::State {
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created = false;
    bool headerRead = false;
    bool started = false;
    uint8_t* scratchBlock = nullptr;  // holds the scratch batch, freed with the decoder
    uint8_t* scratch = nullptr;       // the first of kRowBatch 32-bit rows for conversions
};

JpegDecoder::JpegDecoder() : state_(new State())
{
    std::memset(&state_->info, 0, sizeof(state_->info));
}

JpegDecoder::~JpegDecoder()
{
    if (state_->created)
        jpeg_destroy_decompress(&state_->info);
    std::free(state_->scratchBlock);
}

bool JpegDecoder::Open(const uint8_t* data, size_t size)
{
    State& s = *state_;
    if (s.created || data == nullptr || size == 0 || size > 0x7FFFFFFFu)
        return false;
    s.info.err = jpeg_std_error(&s.error.base);
    s.error.base.error_exit = ErrorExit;
    s.error.base.output_message = OutputMessage;
    if (setjmp(s.error.jump) != 0)
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    s.info.mem->max_memory_to_use = kMaxWorkingMemory;
    jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK)
        return false;
    const uint64_t pixels = static_cast<uint64_t>(s.info.image_width) * s.info.image_height;
    if (pixels > static_cast<uint64_t>(size) * kMaxPixelsPerByte)
        return false;
    s.headerRead = true;
    return true;
}

int JpegDecoder::Width() const
{
    return state_->headerRead ? static_cast<int>(state_->info.image_width) : 0;
}

int JpegDecoder::Height() const
{
    return state_->headerRead ? static_cast<int>(state_->info.image_height) : 0;
}

bool JpegDecoder::Decode(JpegLayout layout, uint8_t* pixels, ptrdiff_t pitch)
{
    State& s = *state_;
    if (!s.headerRead || s.started || pixels == nullptr)
        return false;
    s.started = true;
    const int width = static_cast<int>(s.info.image_width);
    // 16-bit and XRGB layouts go through 32-bit rows (the library's fast colour conversion) in a
    // small scratch batch that stays in cache, and are packed (or have their fourth byte
    // cleared) on the way to the picture, which is then written once.
    const bool packed16 = layout == JpegLayout::Rgb565 || layout == JpegLayout::Rgb555;
    const bool viaScratch = packed16 || layout == JpegLayout::Xrgb8888;
    s.info.out_color_space = layout == JpegLayout::Rgb888 ? JCS_RGB : JCS_EXT_BGRX;
    s.info.dither_mode = JDITHER_NONE;
    if (viaScratch) {
        s.scratchBlock = static_cast<uint8_t*>(std::aligned_alloc(64, ScratchStride(width) * kRowBatch + 64));
        if (s.scratchBlock == nullptr)
            return false;
        s.scratch = s.scratchBlock + kScratchOffset;
    }
    if (setjmp(s.error.jump) != 0)
        return false;
    jpeg_start_decompress(&s.info);
    if (static_cast<int>(s.info.output_width) != width)
        return false;
    const int height = static_cast<int>(s.info.output_height);
    const size_t stride = ScratchStride(width);
    JSAMPROW rows[kRowBatch];
    while (static_cast<int>(s.info.output_scanline) < height) {
        const int first = static_cast<int>(s.info.output_scanline);
        int count = height - first;
        if (count > kRowBatch)
            count = kRowBatch;
        for (int i = 0; i < count; ++i)
            rows[i] = viaScratch ? s.scratch + static_cast<size_t>(i) * stride : pixels + (first + i) * pitch;
        const int got = static_cast<int>(jpeg_read_scanlines(&s.info, rows, static_cast<JDIMENSION>(count)));
        if (got <= 0)
            return false;
        for (int i = 0; i < got; ++i) {
            uint8_t* out = pixels + (first + i) * pitch;
            if (layout == JpegLayout::Xrgb8888) {
                // The library sets the fourth byte; pixels keep it 0.
                const uint32_t* in = reinterpret_cast<const uint32_t*>(s.scratch + static_cast<size_t>(i) * stride);
                uint32_t* px = reinterpret_cast<uint32_t*>(out);
                for (int x = 0; x < width; ++x)
                    px[x] = in[x] & 0x00FFFFFFu;
            } else if (layout == JpegLayout::Rgb565) {
                const uint32_t* in = reinterpret_cast<const uint32_t*>(s.scratch + static_cast<size_t>(i) * stride);
                uint16_t* px = reinterpret_cast<uint16_t*>(out);
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = in[x];
                    px[x] = static_cast<uint16_t>(((v >> 8) & 0xF800u) | ((v >> 5) & 0x07E0u) | ((v >> 3) & 0x001Fu));
                }
            } else if (layout == JpegLayout::Rgb555) {
                const uint32_t* in = reinterpret_cast<const uint32_t*>(s.scratch + static_cast<size_t>(i) * stride);
                uint16_t* px = reinterpret_cast<uint16_t*>(out);
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = in[x];
                    px[x] = static_cast<uint16_t>(((v >> 9) & 0x7C00u) | ((v >> 6) & 0x03E0u) | ((v >> 3) & 0x001Fu));
                }
            }
        }
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

bool EncodeJpegRgb(const uint8_t* rgb, int width, int height, int quality, uint8_t** outData,
                   size_t* outSize)
{
    *outData = nullptr;
    *outSize = 0;
    jpeg_compress_struct info;
    ErrorManager error;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = ErrorExit;
    error.base.output_message = OutputMessage;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb) + static_cast<size_t>(info.next_scanline) * width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    *outData = buffer;
    *outSize = length;
    return true;
}

void FreeJpegData(uint8_t* data)
{
    std::free(data);
}

}  // namespace host
