#pragma once

// GzipInputStream: inflates a zlib or a gzip stream (the header is detected) read from another
// DataStream. The compressed input is taken in pieces of at most kInputSize bytes, and no more
// than the allowance `limit` (-1: no limit); a reader that feeds one stream from separated pieces
// of its source (image data chunks) raises the allowance with SetLimit as it goes.

#include <cstdint>

#include "core/data_stream.h"

struct z_stream_s;

class GzipInputStream : public DataStream {
public:
    GzipInputStream() = default;
    ~GzipInputStream() override;

    // Ends any previous use, then starts inflating source. On failure the source is forgotten
    // without being deleted, even when owned.
    bool Open(DataStream* source, bool owns, int limit);
    // Ends the inflation and deletes an owned source.
    void End();
    void SetLimit(int n) { limit = n; }
    // True once the deflate data has ended with its check value: a read that returned 0
    // before then met the end of the source (truncated data) or of the allowance.
    bool IsComplete() const { return ended; }

    // Fills the buffer as far as the data goes: fewer than n bytes only at the end of the
    // deflate data, of the source or of the allowance. A failure after some bytes were produced
    // returns those bytes; the next call reports it.
    int Read(uint8_t* buffer, int n) override;
    int Skip(int n) override;
    int Write(const uint8_t*, int) override { return 0; }
    // A read-only stream holds no output to flush.
    void Flush() override {}

private:
    // One inflate call. progressed is set when the call consumed input without output, so the
    // data has not ended.
    int InflateSome(uint8_t* buffer, int n, bool& progressed);

    z_stream_s* zstream = nullptr;
    DataStream* source = nullptr;
    bool owns = false;
    bool ended = false;  // the deflate data is complete
    int32_t limit = -1;
    // Large pieces keep zlib on its fast path: small ones cost a fifth more time per byte.
    static constexpr int kInputSize = 32 * 1024;
    uint8_t* input = nullptr;
};
