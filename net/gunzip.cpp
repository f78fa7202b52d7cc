/*
 * Inflates gzip data held in memory, either into a buffer of fixed size or into a block that grows
 * with the output. Both ways share Inflater, which ties zlib's state to a scope so that every
 * return path frees it. The growing way collects output in separate pieces, never moving bytes
 * while inflate runs, and joins them at the end. Two helpers read the length the trailer claims
 * and bound the output by the compressed size.
 */
#include "net/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "host/stop_signal.h"

namespace {

// A 32 KB window, gzip wrapper only.
constexpr int kGzipWindowBits = 15 + 16;
// The first piece of a growing output: room for a typical ratio, so that most unpacks need one.
constexpr uint64_t kFirstPieceMin = 64 * 1024;
// From 16 KB of input on, this ratio decides instead of the minimum: 16,384 * 4 = 65,536.
constexpr uint64_t kFirstPieceRatio = 4;
// The most one inflate call may produce: between two calls a stop signal ends the unpack.
constexpr uint64_t kInflateStep = 1 << 20;

// Owns one zlib inflate state. It cannot be copied, because two destructors would then end the
// same state.
class Inflater {
public:
    Inflater() = default;
    ~Inflater()
    {
        if (started_)
            inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Start(const uint8_t* source, int32_t sourceLength)
    {
        // Only a successful setup is remembered, so the destructor does not end a state that was
        // never made.
        started_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
        // zlib never writes through next_in.
        stream_.next_in = const_cast<Bytef*>(source);
        stream_.avail_in = static_cast<uInt>(sourceLength);
        return started_;
    }
    z_stream& Stream() { return stream_; }

private:
    z_stream stream_{};
    bool started_ = false;
};

struct Piece {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

}  // namespace

bool GunzipBuffer(uint8_t* dest, int32_t* destLength, const uint8_t* source, int32_t sourceLength)
{
    if (!destLength || *destLength < 0 || (!dest && *destLength > 0) || sourceLength < 0 ||
        (!source && sourceLength > 0))
        return false;
    Inflater inflater;
    if (!inflater.Start(source, sourceLength))
        return false;
    z_stream& z = inflater.Stream();
    uint8_t none = 0;
    z.next_out = dest ? dest : &none;
    z.avail_out = static_cast<uInt>(*destLength);
    // Success without the stream's end counts too: the room was full or the input stopped, and
    // the caller keeps what was produced.
    const int result = inflate(&z, Z_SYNC_FLUSH);
    // An empty source ends here: inflate makes no progress and returns Z_BUF_ERROR.
    if (result != Z_STREAM_END && result != Z_OK)
        return false;
    *destLength = static_cast<int32_t>(z.total_out);
    return true;
}

uint32_t GetGzipISize(const uint8_t* data, int32_t length)
{
    if (!data || length < 4)
        return 0;
    const uint8_t* p = data + length - 4;
    // Each byte is widened to unsigned first, since shifting a promoted int by 24 could reach the
    // sign bit. Bytes 10 27 00 00 (hex) give 0x2710, which is 10,000.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t GunzipOutputCap(int64_t compressedLength)
{
    if (compressedLength <= 0)
        return 0;
    // 1,000 compressed bytes allow 1,032,000 of output; from 65,028 bytes on the fixed 64 MiB is
    // the smaller bound.
    return static_cast<uint32_t>(std::min<int64_t>(kGunzipMaxOutput, compressedLength * 1032));
}

GunzipStatus GunzipToBlock(const uint8_t* source, int32_t sourceLength, uint32_t limit, uint8_t** block,
                           int32_t* length)
{
    if (!block || !length)
        return GunzipStatus::kCorrupt;
    *block = nullptr;
    *length = 0;
    if (!source || sourceLength <= 0)
        return GunzipStatus::kCorrupt;
    limit = std::min(limit, kGunzipMaxOutput);

    Inflater inflater;
    // Any failed setup is reported as kNoMemory, as the input has not been looked at yet.
    if (!inflater.Start(source, sourceLength))
        return GunzipStatus::kNoMemory;
    z_stream& z = inflater.Stream();

    // One byte of room past the limit tells an output of exactly limit bytes from a longer one.
    const uint64_t room = uint64_t{limit} + 1;
    uint64_t held = 0;
    std::vector<Piece> pieces;
    const auto release = [&pieces] {
        for (const Piece& piece : pieces)
            FreeBlock(piece.data);
        pieces.clear();
    };

    GunzipStatus status = GunzipStatus::kCorrupt;
    uint8_t* pieceEnd = nullptr;
    for (;;) {
        if (host::StopSignal() != 0) {
            status = GunzipStatus::kStopped;
            break;
        }
        // Both pointers start out null, so the first pass allocates the first piece here; later
        // passes come in when a piece is full.
        if (z.next_out == pieceEnd) {
            if (held >= room) {
                status = GunzipStatus::kTooLarge;
                break;
            }
            // Each further piece is as large as all before it, so the total doubles. A source of
            // 100,000 bytes gets pieces of 400,000, 400,000 and 800,000 while the limit leaves
            // room.
            uint64_t size = pieces.empty() ? std::max(kFirstPieceMin, uint64_t(sourceLength) * kFirstPieceRatio)
                                           : held;
            // This also keeps the size within 64 MiB + 1, so the casts to 32 bits below lose
            // nothing.
            size = std::min(size, room - held);
            Piece piece{static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(size))),
                        static_cast<uint32_t>(size)};
            if (!piece.data) {
                status = GunzipStatus::kNoMemory;
                break;
            }
            pieces.push_back(piece);
            held += size;
            z.next_out = piece.data;
            pieceEnd = piece.data + piece.size;
        }
        // The stop signal is looked at before every call, so an output of 64 MiB passes that check
        // at least 64 times.
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(static_cast<uint64_t>(pieceEnd - z.next_out), kInflateStep));
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            status = z.total_out > limit ? GunzipStatus::kTooLarge : GunzipStatus::kDone;
            break;
        }
        if (result == Z_OK)
            continue;
        if (result == Z_BUF_ERROR && z.avail_out == 0)
            continue;
        // Z_BUF_ERROR with room left: the input ended before the member did.
        status = result == Z_BUF_ERROR ? GunzipStatus::kTruncated : GunzipStatus::kCorrupt;
        break;
    }
    if (status != GunzipStatus::kDone) {
        release();
        return status;
    }

    const uint64_t produced = z.total_out;
    if (pieces.size() == 1) {
        *block = pieces.front().data;
        // Only the record is dropped, not the memory: the piece now belongs to the caller, so
        // release must not run here.
        pieces.clear();
    } else {
        auto* whole = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(produced)));
        if (!whole) {
            release();
            return GunzipStatus::kNoMemory;
        }
        uint64_t at = 0;
        for (const Piece& piece : pieces) {
            // The last piece may be only partly filled. With 1,000,000 bytes in pieces of 400,000,
            // 400,000 and 800,000, it gives 200,000.
            const uint64_t take = std::min<uint64_t>(piece.size, produced - at);
            if (take > 0)
                std::memcpy(whole + at, piece.data, static_cast<size_t>(take));
            at += take;
        }
        release();
        *block = whole;
    }
    *length = static_cast<int32_t>(produced);
    return GunzipStatus::kDone;
}
