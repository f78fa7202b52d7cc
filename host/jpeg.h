// JPEG decoding from memory over libjpeg-turbo. Errors never end the process: a bad picture
// makes Decode return false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

// How decoded pixels are written.
enum class JpegLayout {
    Rgb888,    // 3 bytes per pixel: red, green, blue
    Rgb565,    // 16-bit native words
    Rgb555,    // 16-bit native words, top bit 0
    Xrgb8888,  // 32-bit native words red << 16 | green << 8 | blue, top byte 0
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the header of a picture held in memory (which must outlive the decoder's use).
    bool Open(const uint8_t* data, size_t size);
    int Width() const;
    int Height() const;

    // Decodes the whole picture into rows of `pitch` bytes, top row first.
    bool Decode(JpegLayout layout, uint8_t* pixels, ptrdiff_t pitch);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compresses 8-bit RGB rows (3 bytes per pixel) at a quality 1..100 into a JPEG file image.
// Used by tests and benchmarks to make pictures; false on any error.
bool EncodeJpegRgb(const uint8_t* rgb, int width, int height, int quality, uint8_t** outData,
                   size_t* outSize);
void FreeJpegData(uint8_t* data);

}  // namespace host
