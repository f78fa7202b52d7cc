/*
 * Checks that GzipInputStream unpacks zlib and gzip data from another stream in reads of any size,
 * and what it returns when the input is damaged, cut short, limited or followed by other bytes.
 * Tests build their own input: Sample makes repeatable bytes, Deflate packs them, and a
 * MemoryStream serves them as the source. The second argument of Open passes ownership of the
 * source, and the third limits how much input may be taken from it, with -1 for no limit.
 */
#include "core/gzip_input_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(size_t n)
{
    Bytes data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so the fixed start value gives the same bytes
        // on every run and platform.
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>((x >> 16) % 7 + 'a');  // compressible, not trivially
    }
    return data;
}

// windowBits 15: zlib wrapper, 31: gzip wrapper. A gzip header may carry an extra field.
Bytes Deflate(const Bytes& data, int windowBits, size_t extraFieldLength = 0)
{
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes extra(extraFieldLength, 'x');
    gz_header header{};
    if (extraFieldLength) {
        // zlib keeps only pointers to the header and the extra bytes and reads them during
        // deflate, so both must stay alive until that call is done.
        header.extra = extra.data();
        header.extra_len = static_cast<uInt>(extra.size());
        EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    }
    // Everything is packed in one call, and Z_FINISH reports Z_STREAM_END only if the whole output
    // fits, so the buffer gets slack beyond the bound.
    Bytes out(deflateBound(&z, data.size()) + extraFieldLength + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Stops at 0 and at a negative result alike, so a test that cares about errors has to call Read
// itself.
Bytes ReadAll(GzipInputStream& gz, int step)
{
    Bytes out;
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    while (true) {
        const int got = gz.Read(buffer.data(), step);
        if (got <= 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

TEST(GzipInputStreamTest, InflatesZlibAndGzipInAnyReadSize)
{
    const Bytes data = Sample(100000);
    for (int windowBits : {15, 31}) {
        Bytes packed = Deflate(data, windowBits);
        // The steps run from single bytes to more than the whole 100000, and the source is made
        // anew for each one because reading uses it up.
        for (int step : {1, 7, 1000, 65536, 200000}) {
            MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
            GzipInputStream gz;
            ASSERT_TRUE(gz.Open(&source, false, -1));
            EXPECT_EQ(ReadAll(gz, step), data) << "wrapper " << windowBits << " step " << step;
        }
    }
}

TEST(GzipInputStreamTest, AReadFillsTheBufferEvenWhenAStepOnlyConsumedInput)
{
    // A 60000-byte header field: the first piece of input produces no output at all.
    const Bytes data = Sample(5000);
    Bytes packed = Deflate(data, 31, 60000);
    MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
    GzipInputStream gz;
    ASSERT_TRUE(gz.Open(&source, false, -1));
    Bytes buffer(5000);
    // One call must deliver all 5000 bytes. Returning 0 after a step that only consumed header
    // would look like the end of the data.
    EXPECT_EQ(gz.Read(buffer.data(), 5000), 5000);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(gz.Read(buffer.data(), 10), 0);
}

TEST(GzipInputStreamTest, StopsAtTheEndOfTheDeflateData)
{
    const Bytes data = Sample(3000);
    Bytes packed = Deflate(data, 15);
    const Bytes trailing(5000, 0xEE);
    packed.insert(packed.end(), trailing.begin(), trailing.end());
    MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
    GzipInputStream gz;
    ASSERT_TRUE(gz.Open(&source, false, -1));
    Bytes buffer(10000);
    // The stream ends where the deflate data does: of 10000 bytes asked for, 3000 come back and
    // none of the trailing 0xEE bytes.
    EXPECT_EQ(gz.Read(buffer.data(), 10000), 3000);
    EXPECT_EQ(gz.Read(buffer.data(), 10000), 0);
}

TEST(GzipInputStreamTest, KeepsTheBytesProducedBeforeCorruptData)
{
    const Bytes data = Sample(200000);
    Bytes packed = Deflate(data, 15);
    // Only the second half is changed, so everything unpacked from the first half is still right.
    for (size_t i = packed.size() / 2; i < packed.size(); ++i)
        packed[i] = static_cast<uint8_t>(packed[i] ^ 0x5A);
    MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
    GzipInputStream gz;
    ASSERT_TRUE(gz.Open(&source, false, -1));
    Bytes buffer(data.size());
    const int got = gz.Read(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GT(got, 0);
    ASSERT_LT(got, static_cast<int>(data.size()));
    // What was decoded before the damaged half is kept.
    const int sound = std::min(got, 20000);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + sound, data.begin()));
    // The error is held back until the good bytes have been handed out, and then shows as -1 on
    // the next read.
    EXPECT_EQ(gz.Read(buffer.data(), 100), -1);
}

TEST(GzipInputStreamTest, TruncatedInputEndsWithWhatItHas)
{
    const Bytes data = Sample(50000);
    Bytes packed = Deflate(data, 31);
    packed.resize(packed.size() / 2);
    MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
    GzipInputStream gz;
    ASSERT_TRUE(gz.Open(&source, false, -1));
    const Bytes got = ReadAll(gz, 4096);
    ASSERT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    // What does come out must be an exact beginning of the original, with no made-up bytes at the
    // end.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST(GzipInputStreamTest, TheAllowanceLimitsInputUntilRaised)
{
    // One zlib stream split in two pieces with foreign bytes between, as image data chunks are.
    const Bytes data = Sample(40000);
    const Bytes packed = Deflate(data, 15);
    const size_t half = packed.size() / 2;
    Bytes stored(packed.begin(), packed.begin() + static_cast<long>(half));
    const Bytes foreign = {'C', 'H', 'U', 'N', 'K'};
    stored.insert(stored.end(), foreign.begin(), foreign.end());
    stored.insert(stored.end(), packed.begin() + static_cast<long>(half), packed.end());

    MemoryStream source(stored.data(), static_cast<int>(stored.size()), false);
    GzipInputStream gz;
    // With the allowance set to the first piece, the inflater may not read ahead into the foreign
    // bytes. The source then stands right at them, and skipping 5 reaches the second piece.
    ASSERT_TRUE(gz.Open(&source, false, static_cast<int>(half)));
    Bytes first = ReadAll(gz, 1000);
    EXPECT_LT(first.size(), data.size());
    EXPECT_EQ(source.Skip(5), 5);
    // Raising the limit continues the same zlib stream with its state kept, which is why the two
    // outputs join into the original.
    gz.SetLimit(static_cast<int>(packed.size() - half));
    Bytes second = ReadAll(gz, 1000);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, data);
}

TEST(GzipInputStreamTest, SkipAndClosedStreams)
{
    const Bytes data = Sample(10000);
    Bytes packed = Deflate(data, 31);
    MemoryStream source(packed.data(), static_cast<int>(packed.size()), false);
    GzipInputStream gz;
    uint8_t byte = 0;
    EXPECT_EQ(gz.Read(&byte, 1), -1);  // not open
    ASSERT_TRUE(gz.Open(&source, false, -1));
    EXPECT_EQ(gz.Skip(4000), 4000);
    EXPECT_EQ(gz.Read(&byte, 1), 1);
    EXPECT_EQ(byte, data[4000]);
    // Of 10000 bytes, 4000 were skipped and 1 was read, so 5999 remain and the result is cut to
    // that.
    EXPECT_EQ(gz.Skip(100000), 10000 - 4001);
    EXPECT_EQ(gz.Write(&byte, 1), 0);
}

TEST(GzipInputStreamTest, AnOwnedSourceIsDeletedAtTheEnd)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    static int destroyed = 0;
    struct Counting : MemoryStream {
        using MemoryStream::MemoryStream;
        ~Counting() override { ++destroyed; }
    };
    // Declared outside the inner block, so the bytes outlive both streams that point to them.
    const Bytes packed = Deflate(Sample(10), 15);
    {
        GzipInputStream gz;
        ASSERT_TRUE(gz.Open(new Counting(const_cast<uint8_t*>(packed.data()), static_cast<int>(packed.size()), false), true, -1));
        // Opening again must delete the first owned source, which makes the count 1. The second
        // one goes when gz leaves the block.
        ASSERT_TRUE(gz.Open(new Counting(const_cast<uint8_t*>(packed.data()), static_cast<int>(packed.size()), false), true, -1));
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
