/*
 * Gives the players one way to read bytes from a file or from memory, and finds MPEG frame headers
 * in either. The search works only through a reader's own Read and Seek, so it moves that reader's
 * position: onto the header when it succeeds, and wherever the last read ended when nothing is
 * found. The file reader takes its lock in each operation, while the memory reader has none and
 * must stay on one thread or be guarded by its user.
 */
#include "audio/reader.h"

#include <algorithm>
#include <cstring>

#include "audio/mpeg_header.h"
#include "host/files.h"
#include "host/utf.h"

namespace {

constexpr uint32_t kSyncPiece = 512;
// The longest path a reader opens, in UTF-16 units; a longer one fails rather than being cut.
constexpr size_t kMaxPathUnits = 259;
// Output blocks are read whole; past a WAVE header they straddle the system's 4 KiB read-ahead, so
// each block would cost two reads. A read-ahead of several blocks takes one read for eight.
constexpr size_t kReadAhead = 128 * 1024;

host::SeekOrigin OriginOf(int origin)
{
    switch (origin) {
    case kSeekCurrent: return host::SeekOrigin::Current;
    case kSeekEnd: return host::SeekOrigin::End;
    default: return host::SeekOrigin::Start;
    }
}

}  // namespace

int64_t FindSyncIn(CReader& reader, int version, int layer)
{
    uint8_t area[kSyncPiece];
    uint32_t kept = 0;
    while (true) {
        uint32_t got = 0;
        reader.Read(area + kept, kSyncPiece - kept, &got);
        const uint32_t available = kept + got;
        // A header takes four bytes, so fewer than that, carried-over bytes included, means the
        // data has ended.
        if (available < 4)
            return kNoPosition;
        for (uint32_t i = 0; i + 4 <= available; ++i) {
            if (!IsMpegSyncHeader(area + i))
                continue;
            if (version != 0 && (MpegVersionOf(area[i + 1]) != version || MpegLayerOf(area[i + 1]) != layer))
                continue;
            const int64_t now = reader.Seek(0, kSeekCurrent);
            if (now == kNoPosition)
                return kNoPosition;
            // The reader stands just past the bytes in area, so the header lies available - i
            // bytes back. In a second full piece, 3 bytes are kept and 509 read: the position is
            // 1021, and a header at i = 0 starts at 1021 - 512 = 509.
            const int64_t position = now - static_cast<int64_t>(available - i);
            return reader.Seek(position, kSeekBegin);
        }
        if (got == 0)
            return kNoPosition;
        // The last three bytes were too few to test: they start the next piece.
        kept = std::min<uint32_t>(3, available);
        // After a short read of 4 or 5 bytes the two ranges overlap, which memmove allows.
        std::memmove(area, area + available - kept, kept);
    }
}

CFileReader::CFileReader() = default;

CFileReader::~CFileReader()
{
    Close();
}

bool CFileReader::Open(const std::u16string& path)
{
    CAutoLock lock(&lock_);
    // An open reader refuses another path until Close; a path of 259 units passes and one of 260
    // fails.
    if (file_ || path.empty() || path.size() > kMaxPathUnits || path.find(u'\0') != std::u16string::npos)
        return false;
    file_ = host::OpenFile(host::Utf16ToUtf8(path), host::OpenMode::Read);
    if (file_)
        file_->SetBufferSize(kReadAhead);
    return file_ != nullptr;
}

void CFileReader::Close()
{
    CAutoLock lock(&lock_);
    file_.reset();
}

int64_t CFileReader::Seek(int64_t offset, int origin)
{
    CAutoLock lock(&lock_);
    if (!file_)
        return kNoPosition;
    if (!file_->Seek(offset, OriginOf(origin)))
        return kNoPosition;
    return file_->Tell();
}

bool CFileReader::Read(void* buffer, uint32_t count, uint32_t* bytesRead)
{
    CAutoLock lock(&lock_);
    if (bytesRead)
        *bytesRead = 0;
    if (!file_)
        return false;
    uint32_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // The host may deliver less than asked, so this repeats until the count is met or nothing more
    // comes. The answer is true even then; callers must check bytesRead to notice the end.
    while (total < count) {
        const int n = file_->Read(out + total, static_cast<int>(std::min<uint32_t>(count - total, 1u << 30)));
        if (n <= 0)
            break;
        total += static_cast<uint32_t>(n);
    }
    if (bytesRead)
        *bytesRead = total;
    return true;
}

int64_t CFileReader::GetSize()
{
    CAutoLock lock(&lock_);
    return file_ ? file_->Size() : 0;
}

int64_t CFileReader::FindMatchingFrameSync(int version, int layer)
{
    CAutoLock lock(&lock_);
    if (!file_)
        return kNoPosition;
    // version 0 would mean "any": a match needs a real version.
    if (version < 1 || version > 3)
        return kNoPosition;
    // The search calls Read and Seek, which take lock_ again on this thread, so the lock has to be
    // recursive. Holding it throughout keeps other threads from moving the file between pieces.
    return FindSyncIn(*this, version, layer);
}

int64_t CFileReader::FindFrameSync()
{
    CAutoLock lock(&lock_);
    if (!file_)
        return kNoPosition;
    return FindSyncIn(*this, 0, 0);
}

bool CFileReader::IsOpen()
{
    CAutoLock lock(&lock_);
    return file_ != nullptr;
}

int64_t CMemoryReader::Seek(int64_t offset, int origin)
{
    if (!open_)
        return kNoPosition;
    const int64_t size = static_cast<int64_t>(bytes_.size());
    const int64_t base = origin == kSeekCurrent ? position_ : origin == kSeekEnd ? size : 0;
    // Checked before adding, so the sum cannot overflow. A position before the start is refused
    // and the old one kept, but one past the end is allowed; Read then delivers 0 bytes.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return kNoPosition;
    position_ = base + offset;
    return position_;
}

bool CMemoryReader::Read(void* buffer, uint32_t count, uint32_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!open_)
        return false;
    const int64_t size = static_cast<int64_t>(bytes_.size());
    // With 10 bytes, position 6 and a count of 8, this gives 4.
    const uint32_t n = position_ >= size ? 0 : static_cast<uint32_t>(std::min<int64_t>(count, size - position_));
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (bytesRead)
        *bytesRead = n;
    return true;
}

int64_t CMemoryReader::FindMatchingFrameSync(int version, int layer)
{
    if (!open_ || version < 1 || version > 3)
        return kNoPosition;
    return FindSyncIn(*this, version, layer);
}

int64_t CMemoryReader::FindFrameSync()
{
    if (!open_)
        return kNoPosition;
    return FindSyncIn(*this, 0, 0);
}
