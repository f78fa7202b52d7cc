// Image decoding into the screen's format, against the bare libraries doing the same: PNG files
// of every colour type the reader accepts (240x320 to 1024x1024, palettes, RGBA, 16-bit samples,
// sprite sheets with hard alpha) against libpng, and against libspng, each expanding into a whole
// image of the same layout (RGB565 words and an alpha plane, or palette indexes), and JPEG files (baseline 4:2:0 and 4:4:4,
// progressive) against libjpeg-turbo writing the screen's format itself (RGB565, or BGRX for 24
// bits). Output buffers are reused on both sides. The input pictures are made here, in memory.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#if defined(CORVELLO_HAVE_SPNG)
#include <spng.h>
#endif

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/png_maker.h"
#include "bench/ratio.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/jpeg_image.h"
#include "graphics/png_reader.h"
#include "tests/support/libpng_reference.h"

namespace {

using benchpng::Picture;

// Smooth shapes with some grain: what photographs and painted sprites compress like. Samples of
// `bits` 8 or 16.
Picture MakePhoto(int w, int h, bool alpha, int bits = 8)
{
    Picture p(w, h, alpha ? benchpng::kRgba : benchpng::kRgb);
    p.bitDepth = bits;
    const int channels = alpha ? 4 : 3;
    const int bytes = bits / 8;
    p.samples.resize(static_cast<size_t>(w) * h * channels * bytes);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) & 7);
            const double d = std::sqrt(double((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3)));
            int v[4] = {(x * 255 / w + grain) & 255, (static_cast<int>(d) + grain) & 255,
                        ((x ^ y) / 4 + grain) & 255,
                        d < w / 3 ? 255 : (d > w / 2 ? 0 : static_cast<int>(255 - (d - w / 3) * 255 / (w / 6 + 1)))};
            uint8_t* px = &p.samples[(static_cast<size_t>(y) * w + x) * channels * bytes];
            for (int c = 0; c < channels; ++c) {
                px[c * bytes] = static_cast<uint8_t>(v[c]);
                if (bytes == 2)
                    px[c * bytes + 1] = static_cast<uint8_t>(v[c] ^ grain);
            }
        }
    }
    return p;
}

// 32x32 tiles of a few flat and patterned kinds, in `colours` colours of `bits` bits an index.
Picture MakeTileSheet(int w, int h, int bits)
{
    const int colours = 1 << bits;
    Picture p(w, h, benchpng::kPalette);
    p.bitDepth = bits;
    std::vector<uint8_t> indexes(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int tile = (y / 32) * (w / 32) + x / 32;
            const int kind = tile % 4;
            int v = tile % colours;
            if (kind == 1)
                v = (v + (x % 32) / 4) % colours;
            else if (kind == 2)
                v = ((x ^ y) & 8) ? v : (v + 7) % colours;
            else if (kind == 3)
                v = (v + ((x * 3 + y * 5) % 11)) % colours;
            indexes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    const int perByte = 8 / bits;
    const size_t rowBytes = (static_cast<size_t>(w) + perByte - 1) / perByte;
    p.samples.assign(rowBytes * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.samples[y * rowBytes + x / perByte] |= static_cast<uint8_t>(
                indexes[static_cast<size_t>(y) * w + x] << (8 - bits - (x % perByte) * bits));
    for (int i = 0; i < colours; ++i)
        p.palette.push_back({static_cast<png_byte>(i * 4), static_cast<png_byte>(255 - i * 3),
                             static_cast<png_byte>((i * 37) & 255)});
    return p;
}

// A sprite sheet: 48x48 cells each holding a figure on a transparent ground, edges hard (alpha 0
// or 255), RGBA or palettised with index 0 transparent.
Picture MakeHardSprites(int w, int h, bool palette)
{
    Picture p(w, h, palette ? benchpng::kPalette : benchpng::kRgba);
    const int channels = palette ? 1 : 4;
    p.samples.assign(static_cast<size_t>(w) * h * channels, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cell = (y / 48) * (w / 48) + x / 48;
            const int cx = x % 48 - 24, cy = y % 48 - 24;
            const bool inside = std::abs(cx) + std::abs(cy) * (1 + cell % 3) / 2 < 20;
            if (!inside)
                continue;
            uint8_t* px = &p.samples[(static_cast<size_t>(y) * w + x) * channels];
            if (palette) {
                px[0] = static_cast<uint8_t>(1 + (cell * 7 + (cx + cy) / 4) % 255);
            } else {
                px[0] = static_cast<uint8_t>(cell * 13);
                px[1] = static_cast<uint8_t>(128 + cx * 4);
                px[2] = static_cast<uint8_t>(128 + cy * 4);
                px[3] = 255;
            }
        }
    if (palette) {
        for (int i = 0; i < 256; ++i)
            p.palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>(i * 5),
                                 static_cast<png_byte>(i * 11)});
        p.transparency = {0};
    }
    return p;
}

struct PngCase {
    const char* name;
    std::vector<uint8_t> file;
    int width = 0, height = 0;
};

// The cases' pictures, made only when asked for: a --run-once run encodes its one case.
struct PngCaseMaker {
    const char* name;
    Picture (*make)();
};

constexpr PngCaseMaker kPngCaseMakers[] = {
    {"rgb_240x320", [] { return MakePhoto(240, 320, false); }},
    {"rgb_1024", [] { return MakePhoto(1024, 1024, false); }},
    {"rgba_1024", [] { return MakePhoto(1024, 1024, true); }},
    {"rgb16_512", [] { return MakePhoto(512, 512, false, 16); }},
    {"rgba16_512", [] { return MakePhoto(512, 512, true, 16); }},
    {"palette8_1024x512", [] { return MakeTileSheet(1024, 512, 8); }},
    {"palette4_240x320", [] { return MakeTileSheet(240, 320, 4); }},
    {"palette1_480x640", [] { return MakeTileSheet(480, 640, 1); }},
    {"sprites_rgba_768", [] { return MakeHardSprites(768, 768, false); }},
    {"sprites_palette_768", [] { return MakeHardSprites(768, 768, true); }},
};
constexpr size_t kPngCaseCount = sizeof kPngCaseMakers / sizeof kPngCaseMakers[0];

const std::vector<PngCase>& PngCases()
{
    static const std::vector<PngCase> cases = [] {
        std::vector<PngCase> all;
        for (const PngCaseMaker& m : kPngCaseMakers) {
            const Picture picture = m.make();
            all.push_back({m.name, benchpng::Encode(picture), picture.width, picture.height});
        }
        return all;
    }();
    return cases;
}

// The picture decoded is the case's whole picture.
void CheckPicture(benchmark::State& state, CImage& image, int width, int height)
{
    bench::Check(state, image.GetWidth() == width && image.GetHeight() == height, "the picture decoded is not the file's");
}

void PngOurs(benchmark::State& state, size_t which)
{
    SetScreenColorDepth(16);
    const PngCase& c = PngCases()[which];
    CImage image;
    for (auto _ : state) {
        PngDecoder decoder;
        if (!decoder.Decode(image, c.file, false)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image.RawSurface().pixels);
    }
    CheckPicture(state, image, c.width, c.height);
}

// libpng into a whole image of the reader's layout: palettes as 8-bit indexes; true colour cut
// to 8 bits, packed to RGB565 and, with alpha, an alpha plane of 0..127.
struct PngImage {
    std::vector<uint8_t> pixels, alpha, row;
};

// Row y of 8-bit RGB or RGBA samples in out.row into RGB565 and, with alpha, the alpha plane.
void PackRow(PngImage& out, uint32_t y, uint32_t width, int channels)
{
    auto* px = reinterpret_cast<uint16_t*>(out.pixels.data()) + size_t{y} * width;
    const uint8_t* in = out.row.data();
    for (uint32_t x = 0; x < width; ++x, in += channels)
        px[x] = static_cast<uint16_t>(((in[0] & 0xF8) << 8) | ((in[1] & 0xFC) << 3) | (in[2] >> 3));
    if (channels == 4) {
        uint8_t* a = out.alpha.data() + size_t{y} * width;
        in = out.row.data();
        for (uint32_t x = 0; x < width; ++x)
            a[x] = static_cast<uint8_t>(in[x * 4 + 3] >> 1);
    }
}

bool LibpngToImage(const std::vector<uint8_t>& data, PngImage& out)
{
    pngref::MemoryReader reader(data);
    if (setjmp(png_jmpbuf(reader.png)) != 0)
        return false;
    png_structp png = reader.png;
    png_infop info = reader.info;
    // As our reader: chunk CRCs not checked, the zlib stream's Adler-32 checked.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        out.pixels.resize(size_t{width} * height);
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, out.pixels.data() + size_t{y} * width, nullptr);
    } else {
        const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
        out.pixels.resize(size_t{width} * height * 2);
        out.row.resize(size_t{width} * channels);
        if (channels == 4)
            out.alpha.resize(size_t{width} * height);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, out.row.data(), nullptr);
            PackRow(out, y, width, channels);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

// One reference decoder's row: the case's file decoded into the same layout on every iteration.
template <bool (*Decode)(const std::vector<uint8_t>&, PngImage&)>
void PngDecodedBy(benchmark::State& state, size_t which)
{
    const PngCase& c = PngCases()[which];
    PngImage image;
    for (auto _ : state) {
        if (!Decode(c.file, image)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
    // A pixel is an 8-bit index, or an RGB565 word.
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    bench::Check(state, image.pixels.size() == pixels || image.pixels.size() == 2 * pixels,
                 "the picture decoded is not the file's");
}

#if defined(CORVELLO_HAVE_SPNG)
// libspng into the same layout; small palette depths unpacked row by row, true colour decoded
// row by row to 8-bit RGB or RGBA. libspng skips the zlib stream's Adler-32 when critical chunks
// are used whatever their CRC, so their action stays "error"; with the ancillary chunks' action
// "use", libspng 0.7 computes no chunk CRC at all (it applies that action to every chunk whose
// critical action is not "use"). So it checks what ours and libpng check: the Adler-32 only.
bool SpngToImage(const std::vector<uint8_t>& data, PngImage& out)
{
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> owner(spng_ctx_new(0), spng_ctx_free);
    spng_ctx* ctx = owner.get();
    spng_ihdr ihdr{};
    if (ctx == nullptr || spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_USE) != 0 ||
        spng_set_png_buffer(ctx, data.data(), data.size()) != 0 || spng_get_ihdr(ctx, &ihdr) != 0)
        return false;
    const uint32_t width = ihdr.width;
    const uint32_t height = ihdr.height;
    const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (palette && ihdr.bit_depth == 8) {
        out.pixels.resize(size_t{width} * height);
        return spng_decode_image(ctx, out.pixels.data(), out.pixels.size(), SPNG_FMT_PNG, 0) == 0;
    }
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const int channels = alpha ? 4 : 3;
    const int fmt = palette ? SPNG_FMT_PNG : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    size_t rowBytes = 0;
    if (spng_decoded_image_size(ctx, fmt, &rowBytes) != 0 ||
        spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE) != 0)
        return false;
    rowBytes /= height;
    out.row.resize(rowBytes);
    out.pixels.resize(size_t{width} * height * (palette ? 1 : 2));
    if (alpha)
        out.alpha.resize(size_t{width} * height);
    const int depth = ihdr.bit_depth;
    for (uint32_t y = 0; y < height; ++y) {
        const int result = spng_decode_row(ctx, out.row.data(), rowBytes);
        if (result != 0 && result != SPNG_EOI)
            return false;
        if (!palette) {
            PackRow(out, y, width, channels);
            continue;
        }
        uint8_t* to = out.pixels.data() + size_t{y} * width;
        const int mask = (1 << depth) - 1;
        uint32_t x = 0;
        for (size_t b = 0; x < width; ++b)
            for (int shift = 8 - depth; shift >= 0 && x < width; shift -= depth)
                to[x++] = static_cast<uint8_t>((out.row[b] >> shift) & mask);
    }
    return true;
}
#endif

// A JPEG written by libjpeg-turbo at quality 85 with the given chroma subsampling.
enum class JpegKind { Baseline420, Baseline444, Progressive420 };

std::vector<uint8_t> EncodeJpeg(const Picture& p, JpegKind kind)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = static_cast<JDIMENSION>(p.width);
    info.image_height = static_cast<JDIMENSION>(p.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    const int h = kind == JpegKind::Baseline444 ? 1 : 2;
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = h;
    if (kind == JpegKind::Progressive420)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&p.samples[size_t{info.next_scanline} * p.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

constexpr int kJpegWidth = 1024, kJpegHeight = 768;

struct JpegCase {
    const char* name;
    std::vector<uint8_t> file;
};

const std::vector<JpegCase>& JpegCases()
{
    static const std::vector<JpegCase> cases = [] {
        const Picture photo = MakePhoto(kJpegWidth, kJpegHeight, false);
        return std::vector<JpegCase>{
            {"baseline420_1024x768", EncodeJpeg(photo, JpegKind::Baseline420)},
            {"baseline444_1024x768", EncodeJpeg(photo, JpegKind::Baseline444)},
            {"progressive420_1024x768", EncodeJpeg(photo, JpegKind::Progressive420)},
        };
    }();
    return cases;
}

void JpegOurs(benchmark::State& state, size_t which, int depth)
{
    SetScreenColorDepth(depth);
    CImage image;
    for (auto _ : state) {
        if (!DecodeJpeg(image, JpegCases()[which].file)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image.RawSurface().pixels);
    }
    SetScreenColorDepth(16);
    if (!state.error_occurred())
        CheckPicture(state, image, kJpegWidth, kJpegHeight);
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg-turbo alone, writing the screen's format itself into a reused picture.
void JpegReference(benchmark::State& state, size_t which, int depth)
{
    const auto& file = JpegCases()[which].file;
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        jpeg_decompress_struct info{};
        JpegError error{};
        info.err = jpeg_std_error(&error.mgr);
        error.mgr.error_exit = [](j_common_ptr c) {
            std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
        };
        if (setjmp(error.jump) != 0) {
            jpeg_destroy_decompress(&info);
            state.SkipWithError("decode failed");
            break;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), file.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = depth == 16 ? JCS_RGB565 : JCS_EXT_BGRX;
        info.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&info);
        const size_t pitch = size_t{info.output_width} * (depth == 16 ? 2 : 4);
        pixels.resize(pitch * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION first = info.output_scanline;
            for (int i = 0; i < 16; ++i)
                rows[i] = pixels.data() + std::min<size_t>(first + i, info.output_height - 1) * pitch;
            jpeg_read_scanlines(&info, rows, 16);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
    if (!state.error_occurred())
        bench::Done(state, "bytes decoded", static_cast<int64_t>(pixels.size()),
                    int64_t{kJpegWidth} * kJpegHeight * (depth == 16 ? 2 : 4));
}

int Register()
{
    static std::vector<bench::RowRegistrar> rows;
    for (size_t i = 0; i < kPngCaseCount; ++i) {
        const std::string group = std::string("png_decode/") + kPngCaseMakers[i].name;
        benchmark::RegisterBenchmark((group + "/ours").c_str(), PngOurs, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((group + "/reference").c_str(), PngDecodedBy<LibpngToImage>, i)->Unit(benchmark::kMillisecond);
        rows.emplace_back(group.c_str(), 1.25, "bare libpng into a whole image");
#if defined(CORVELLO_HAVE_SPNG)
        // The hard-alpha sheets: ours also turns the alpha into the colour key, which neither
        // library does, so those rows are reported without a goal.
        const std::string spngGroup = std::string("png_decode_spng/") + kPngCaseMakers[i].name;
        benchmark::RegisterBenchmark((spngGroup + "/ours").c_str(), PngOurs, i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((spngGroup + "/reference").c_str(), PngDecodedBy<SpngToImage>, i)->Unit(benchmark::kMillisecond);
        const bool keyed = std::strncmp(kPngCaseMakers[i].name, "sprites_", 8) == 0;
        rows.emplace_back(spngGroup.c_str(), keyed ? 0.0 : 1.0,
                          keyed ? "bare libspng into a whole image (ours adds the key)"
                                : "bare libspng into a whole image");
#endif
    }
    for (size_t i = 0; i < JpegCases().size(); ++i)
        for (int depth : {16, 24}) {
            const std::string group = std::string("jpeg_decode_") + std::to_string(depth) + "/" +
                                      JpegCases()[i].name;
            benchmark::RegisterBenchmark((group + "/ours").c_str(), JpegOurs, i, depth)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((group + "/reference").c_str(), JpegReference, i, depth)->Unit(benchmark::kMillisecond);
            rows.emplace_back(group.c_str(), 1.10,
                              depth == 16 ? "bare libjpeg-turbo to RGB565" : "bare libjpeg-turbo to BGRX");
        }
    return 0;
}

const int registered = Register();

// --run-once=ours|libpng|spng:CASE decodes the PNG case once (after a first decode that sizes the
// output) inside Measured and prints the file's size: bench/png_ir.sh counts its instructions
// under callgrind.
template <typename Work>
[[gnu::noinline]] bool Measured(Work& work)
{
    return work();
}

int RunOnce(const std::string& what)
{
    const size_t colon = what.find(':');
    const std::string side = what.substr(0, colon);
    const std::string name = colon == std::string::npos ? "palette8_1024x512" : what.substr(colon + 1);
    size_t which = 0;
    while (which < kPngCaseCount && name != kPngCaseMakers[which].name)
        ++which;
    if (which == kPngCaseCount) {
        std::fprintf(stderr, "no PNG case %s\n", name.c_str());
        return 2;
    }
    SetScreenColorDepth(16);
    const Picture picture = kPngCaseMakers[which].make();
    const std::vector<uint8_t> file = benchpng::Encode(picture);
    CImage ours;
    PngImage theirs;
    auto work = [&] {
        if (side == "ours") {
            PngDecoder decoder;
            return decoder.Decode(ours, file, false);
        }
        if (side == "libpng")
            return LibpngToImage(file, theirs);
#if defined(CORVELLO_HAVE_SPNG)
        if (side == "spng")
            return SpngToImage(file, theirs);
#endif
        return false;
    };
    if (!work() || !Measured(work))
        return 1;
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    bench::Require(side == "ours" ? ours.GetWidth() == picture.width && ours.GetHeight() == picture.height
                                  : theirs.pixels.size() == pixels || theirs.pixels.size() == 2 * pixels,
                   "the picture decoded is not the file's");
    std::printf("%zu\n", file.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0)
        return RunOnce(argv[1] + 11);
    return ::bench::Main(argc, argv);
}
