/*
 * Inflates a zlib or gzip stream on demand. Open sets up the zlib state and an input buffer, and
 * Read loops over InflateSome, which refills that buffer from the source only when zlib has used
 * it up and then runs inflate once. Skip goes through Read into a scratch buffer, since compressed
 * data has to be inflated to be passed over. The allowance is charged for compressed bytes as they
 * are fetched, not for the bytes handed out.
 */
#include "core/gzip_input_stream.h"

#include <zlib.h>

#include <new>

#include "core/memory.h"

namespace {

// A 32 KB window with automatic detection of a zlib or a gzip header.
constexpr int kWindowBitsAnyHeader = 15 + 32;

}  // namespace

GzipInputStream::~GzipInputStream()
{
    End();
}

bool GzipInputStream::Open(DataStream* source_, bool owns_, int limit_)
{
    End();
    source = source_;
    owns = owns_;
    limit = limit_;
    ended = false;
    void* block = AllocZeroed(sizeof(z_stream));
    // inflateInit2 reads the allocator fields of the z_stream, and null ones select zlib's own
    // allocator, so the block must be zeroed by then.
    zstream = block ? new (block) z_stream() : nullptr;
    input = static_cast<uint8_t*>(AllocZeroed(kInputSize));
    if (!zstream || !input || inflateInit2(zstream, kWindowBitsAnyHeader) != Z_OK) {
        FreeBlock(block);
        FreeBlock(input);
        input = nullptr;
        zstream = nullptr;
        // Dropping the source here keeps a later End or the destructor from deleting what the
        // caller still holds.
        source = nullptr;
        owns = false;
        limit = -1;
        return false;
    }
    return true;
}

void GzipInputStream::End()
{
    if (zstream) {
        // zlib's internal state hangs off the z_stream, so it has to be released before the block
        // itself.
        inflateEnd(zstream);
        FreeBlock(zstream);
        zstream = nullptr;
    }
    FreeBlock(input);
    input = nullptr;
    if (owns)
        delete source;
    source = nullptr;
    owns = false;
    ended = false;
    limit = -1;
}

int GzipInputStream::InflateSome(uint8_t* buffer, int n, bool& progressed)
{
    progressed = false;
    if (!source || !zstream)
        return -1;
    if (!buffer || n <= 0 || ended)
        return 0;
    if (zstream->avail_in == 0) {
        int amount = kInputSize;
        if (limit != -1 && limit < amount)
            amount = limit;
        if (amount <= 0)
            return 0;  // the allowance is used up
        const int got = source->Read(input, amount);
        if (got <= 0)
            return got;
        zstream->next_in = input;
        zstream->avail_in = static_cast<uInt>(got > amount ? amount : got);
        // With a limit of 40000 and full reads, the first fetch takes 32768 bytes and leaves 7232
        // for the second.
        if (limit != -1)
            limit -= static_cast<int32_t>(zstream->avail_in);
    }
    zstream->next_out = buffer;
    zstream->avail_out = static_cast<uInt>(n);
    const int result = inflate(zstream, Z_SYNC_FLUSH);
    if (result == Z_STREAM_END)
        ended = true;
    else if (result != Z_OK)
        return -1;
    const int produced = n - static_cast<int>(zstream->avail_out);
    progressed = !ended && produced == 0;
    return produced;
}

int GzipInputStream::Read(uint8_t* buffer, int n)
{
    if (!source || !zstream)
        return -1;
    int produced = 0;
    while (produced < n) {
        bool progressed = false;
        const int step = InflateSome(buffer + produced, n - produced, progressed);
        if (step < 0)
            return produced > 0 ? produced : step;
        // A step of 0 alone is not the end: inflate may have consumed only header bytes, so the
        // loop tries again unless there was no progress either.
        if (step == 0 && !progressed)
            break;
        produced += step;
    }
    return produced;
}

int GzipInputStream::Skip(int n)
{
    uint8_t scratch[1024];
    int skipped = 0;
    while (skipped < n) {
        const int want = n - skipped < static_cast<int>(sizeof scratch) ? n - skipped
                                                                        : static_cast<int>(sizeof scratch);
        const int got = Read(scratch, want);
        if (got == -1)
            return -1;
        if (got <= 0)
            return skipped;
        skipped += got;
    }
    // The loop runs out only with exactly n bytes skipped, as want is capped at the remainder; a
    // negative n never enters it and gives 0.
    return n < 0 ? 0 : n;
}
