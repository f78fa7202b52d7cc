// Image decoding: our PNG reader against libpng on the same files (1024x1024 RGB and RGBA, a
// palettised tile sheet), and JPEG through our path against a bare libjpeg-turbo decode.
// The input pictures are made here, in memory, before the runs.
#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/jpeg_image.h"
#include "graphics/png_reader.h"
#include "host/jpeg.h"
#include "tests/support/libpng_reference.h"

namespace {

struct Picture {
    int width = 0, height = 0, colorType = 0;
    std::vector<uint8_t> samples;  // rows of width * channels bytes (indexes for palettes)
};

// Smooth shapes with some grain: what photographs and painted sprites compress like.
Picture MakePhoto(int w, int h, bool alpha)
{
    Picture p{w, h, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, {}};
    const int channels = alpha ? 4 : 3;
    p.samples.resize(static_cast<size_t>(w) * h * channels);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) & 7);
            uint8_t* px = &p.samples[(static_cast<size_t>(y) * w + x) * channels];
            const double d = std::sqrt(double((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3)));
            px[0] = static_cast<uint8_t>((x * 255 / w + grain) & 255);
            px[1] = static_cast<uint8_t>((static_cast<int>(d) + grain) & 255);
            px[2] = static_cast<uint8_t>(((x ^ y) / 4 + grain) & 255);
            if (alpha)
                px[3] = d < w / 3 ? 255 : static_cast<uint8_t>(d > w / 2 ? 0 : 255 - (d - w / 3) * 255 / (w / 6 + 1));
        }
    }
    return p;
}

// 32x32 tiles of a few flat and patterned kinds, 64 colours.
Picture MakeTileSheet(int w, int h)
{
    Picture p{w, h, PNG_COLOR_TYPE_PALETTE, {}};
    p.samples.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int tile = (y / 32) * (w / 32) + x / 32;
            const int kind = tile % 4;
            int v = tile % 64;
            if (kind == 1)
                v = (v + (x % 32) / 4) % 64;
            else if (kind == 2)
                v = ((x ^ y) & 8) ? v : (v + 7) % 64;
            else if (kind == 3)
                v = (v + ((x * 3 + y * 5) % 11)) % 64;
            p.samples[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    return p;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

std::vector<uint8_t> EncodePng(const Picture& p)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, p.width, p.height, 8, p.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(64);
    if (p.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 64; ++i)
            palette[i] = {static_cast<png_byte>(i * 4), static_cast<png_byte>(255 - i * 3),
                          static_cast<png_byte>((i * 37) & 255)};
        png_set_PLTE(png, info, palette.data(), 64);
    }
    png_write_info(png, info);
    const int channels = p.colorType == PNG_COLOR_TYPE_RGBA ? 4 : p.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&p.samples[static_cast<size_t>(y) * p.width * channels]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const std::vector<uint8_t>& PngFile(int which)
{
    static const std::vector<uint8_t> files[3] = {
        EncodePng(MakePhoto(1024, 1024, false)),
        EncodePng(MakePhoto(1024, 1024, true)),
        EncodePng(MakeTileSheet(1024, 512)),
    };
    return files[which];
}

const char* const kPngNames[3] = {"rgb_1024", "rgba_1024", "tiles_1024x512"};

void PngOurs(benchmark::State& state)
{
    SetScreenColorDepth(16);
    const auto& file = PngFile(static_cast<int>(state.range(0)));
    CImage image;
    for (auto _ : state) {
        PngDecoder decoder;
        if (!decoder.Decode(image, file, false))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.RawSurface().pixels);
    }
    state.SetLabel(kPngNames[state.range(0)]);
}

void PngReference(benchmark::State& state)
{
    const auto& file = PngFile(static_cast<int>(state.range(0)));
    std::vector<uint8_t> row;
    for (auto _ : state) {
        if (!pngref::DecodeRows(file, row))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(row.data());
    }
    state.SetLabel(kPngNames[state.range(0)]);
}

const std::vector<uint8_t>& JpegFile()
{
    static const std::vector<uint8_t> file = [] {
        const Picture p = MakePhoto(1024, 768, false);
        uint8_t* data = nullptr;
        size_t size = 0;
        host::EncodeJpegRgb(p.samples.data(), p.width, p.height, 85, &data, &size);
        std::vector<uint8_t> out(data, data + size);
        host::FreeJpegData(data);
        return out;
    }();
    return file;
}

void JpegOurs(benchmark::State& state)
{
    SetScreenColorDepth(static_cast<int>(state.range(0)));
    CImage image;
    for (auto _ : state) {
        if (!DecodeJpeg(image, JpegFile()))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.RawSurface().pixels);
    }
    SetScreenColorDepth(16);
}

// The library alone: header, a new picture buffer, decode to 8-bit RGB rows, nothing else.
// (Our side also makes a new image for every decode.)
void JpegReference(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> rgb(1024 * 768 * 3);
        host::JpegDecoder decoder;
        if (!decoder.Open(JpegFile().data(), JpegFile().size()) ||
            !decoder.Decode(host::JpegLayout::Rgb888, rgb.data(), decoder.Width() * 3))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgb.data());
    }
}

}  // namespace

BENCHMARK(PngOurs)->Name("png_decode/ours")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(PngReference)->Name("png_decode/reference")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegOurs)->Name("jpeg_decode/ours")->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegReference)->Name("jpeg_decode/reference")->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

CORVELLO_GOAL("png_decode", 1.25);
CORVELLO_GOAL("jpeg_decode", 1.10);

CORVELLO_BENCH_MAIN()
