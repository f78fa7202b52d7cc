/*
 * Builds small wave files in memory and checks what ParseWaveFile reads from them or refuses. Fmt
 * makes the body of a format chunk, the shared Chunk helper appends chunks to a buffer, and Riff
 * puts the file header in front. Parse then runs the parser over the result, except where a test
 * needs the reader afterwards to see its position. The accepted files cover chunk order, data
 * sizes and the length in samples.
 */
#include "audio/wave_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/wave_data.h"

namespace {

using testsupport::Chunk;
using testsupport::Put16;
using testsupport::Put32;

// Writes the fields in file order, then the length of extra and its bytes when there is room for
// them or something to store. The IMA case takes 16 + 2 + 2 = 20 bytes, so formatBytes must be 20
// there.
std::vector<uint8_t> Fmt(int tag, int channels, int rate, int avg, int align, int bits, int formatBytes = 16,
                         std::vector<uint8_t> extra = {})
{
    std::vector<uint8_t> f;
    Put16(f, static_cast<uint32_t>(tag));
    Put16(f, static_cast<uint32_t>(channels));
    Put32(f, static_cast<uint32_t>(rate));
    Put32(f, static_cast<uint32_t>(avg));
    Put16(f, static_cast<uint32_t>(align));
    Put16(f, static_cast<uint32_t>(bits));
    if (formatBytes >= 18 || !extra.empty()) {
        Put16(f, static_cast<uint32_t>(extra.size()));
        f.insert(f.end(), extra.begin(), extra.end());
    }
    // The final resize decides the chunk's length: a larger formatBytes pads with zeros, and 14
    // cuts off the bits per sample.
    f.resize(static_cast<size_t>(formatBytes), 0);
    return f;
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte header but includes the 4 bytes of "WAVE".
    Put32(v, static_cast<uint32_t>(chunks.size() + 4));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

bool Parse(const std::vector<uint8_t>& file, WaveFileInfo& info)
{
    CMemoryReader reader(file);
    return ParseWaveFile(reader, info);
}

TEST(WaveFileTest, PcmWithChunksAroundTheFormat)
{
    std::vector<uint8_t> c;
    Chunk(c, "LIST", std::vector<uint8_t>(7, 'x'));  // odd size, no pad byte
    Chunk(c, "fmt ", Fmt(1, 2, 44100, 176400, 4, 16));
    Chunk(c, "LIST", std::vector<uint8_t>(5, 'y'));
    // Taken before the data chunk is added: 12 bytes of RIFF header, the chunks so far, and 8
    // bytes of data chunk header. Without pad bytes that is 12 + (15 + 24 + 13) + 8 = 72.
    const size_t dataStart = 12 + c.size() + 8;
    Chunk(c, "data", std::vector<uint8_t>(176400, 0));
    WaveFileInfo info;
    const auto file = Riff(c);
    CMemoryReader reader(file);
    ASSERT_TRUE(ParseWaveFile(reader, info));
    EXPECT_EQ(info.dataStart, static_cast<int64_t>(dataStart));
    // Parsing must leave the reader on the first data byte, so a caller can start reading without
    // another seek.
    EXPECT_EQ(reader.Seek(0, kSeekCurrent), static_cast<int64_t>(dataStart));
    EXPECT_EQ(info.dataSize, 176400u);
    EXPECT_EQ(info.lengthSamples, 44100u);
    EXPECT_EQ(info.format.channels, 2);
    EXPECT_EQ(info.format.bitsPerSample, 16);
}

TEST(WaveFileTest, DataSizesAndFact)
{
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 8000, 1, 8, 18));
    Chunk(c, "data", std::vector<uint8_t>(100, 0x80), 100000);  // larger than the file
    WaveFileInfo info;
    // The declared 100000 is cut to the 100 bytes that are there, and the length follows the cut
    // size.
    ASSERT_TRUE(Parse(Riff(c), info));
    EXPECT_EQ(info.dataSize, 100u);
    EXPECT_EQ(info.lengthSamples, 100u);

    // An empty "data" is passed over.
    c.clear();
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 8000, 1, 8));
    Chunk(c, "data", {});
    Chunk(c, "data", std::vector<uint8_t>(10, 0x80));
    ASSERT_TRUE(Parse(Riff(c), info));
    EXPECT_EQ(info.dataSize, 10u);

    // IMA with "fact": the length is the fact count; without it, whole seconds of data.
    const std::vector<uint8_t> ima = Fmt(0x11, 1, 8000, 4055, 256, 4, 20, {0xF9, 0x01});
    c.clear();
    Chunk(c, "fmt ", ima);
    std::vector<uint8_t> fact;
    Put32(fact, 12345);
    Chunk(c, "fact", fact);
    Chunk(c, "data", std::vector<uint8_t>(9000, 0));
    ASSERT_TRUE(Parse(Riff(c), info));
    // The fact count wins although the data alone would give 16000.
    EXPECT_EQ(info.lengthSamples, 12345u);
    EXPECT_EQ(info.format.extra, (std::vector<uint8_t>{0xF9, 0x01}));
    c.clear();
    Chunk(c, "fmt ", ima);
    Chunk(c, "data", std::vector<uint8_t>(9000, 0));
    ASSERT_TRUE(Parse(Riff(c), info));
    // Whole seconds are counted first: 9000 / 4055 is 2 after rounding down, and 2 * 8000 = 16000
    // samples.
    EXPECT_EQ(info.lengthSamples, 16000u);
}

TEST(WaveFileTest, RefusedFiles)
{
    // Wraps a format chunk in a file that otherwise has what the parser needs. The flags add a
    // fact chunk of the wrong size, or put a LIST chunk where the data should be.
    auto with = [](const std::vector<uint8_t>& fmt, bool factOf8 = false, bool data = true) {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", fmt);
        if (factOf8)
            Chunk(c, "fact", std::vector<uint8_t>(8, 0));
        if (data)
            Chunk(c, "data", std::vector<uint8_t>(64, 0));
        else
            Chunk(c, "LIST", std::vector<uint8_t>(64, 0));
        return Riff(c);
    };
    // In "block align not the frame", two 16-bit channels need 4 bytes and the header says 2. In
    // "no fmt", a LIST chunk claims 200 bytes and the file ends right after its header.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"fmt of 14 bytes", with(Fmt(1, 1, 8000, 8000, 1, 8, 14))},
        {"no channels", with(Fmt(1, 0, 8000, 8000, 1, 8))},
        {"three channels", with(Fmt(1, 3, 8000, 24000, 3, 8))},
        {"12-bit PCM", with(Fmt(1, 1, 8000, 16000, 2, 12))},
        {"block align not the frame", with(Fmt(1, 2, 8000, 32000, 2, 16))},
        {"no average", with(Fmt(0x11, 1, 8000, 0, 256, 4))},
        {"rate 500", with(Fmt(1, 1, 500, 500, 1, 8))},
        {"rate 0", with(Fmt(1, 1, 0, 0, 1, 8))},
        {"block align 5000", with(Fmt(0x11, 1, 8000, 4000, 5000, 4))},
        {"fact of 8 bytes", with(Fmt(1, 1, 8000, 8000, 1, 8), true)},
        {"no data", with(Fmt(1, 1, 8000, 8000, 1, 8), false, false)},
        {"not RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"no fmt", Riff(std::vector<uint8_t>{'L', 'I', 'S', 'T', 200, 0, 0, 0})},
        {"empty", {}},
    };
    for (const auto& [why, file] : cases) {
        WaveFileInfo info;
        EXPECT_FALSE(Parse(file, info)) << why;
    }
}

}  // namespace
