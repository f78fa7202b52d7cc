/*
 * Supplies byte-at-a-time defaults for the stream interfaces, CR LF lines, chunked framing and a
 * growable byte queue. The chunked reader tracks its place with position and chunkSize and reads
 * the next size line once the current chunk is used up; the writer gathers bytes and frames them
 * when its buffer fills, on Flush and on Close. Line reading treats a CR as the end and drops the
 * byte after it without looking at it. The queue keeps its unread bytes between readPosition and
 * writePosition and calls Compact when a write needs room.
 */
#include "core/http_streams.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/string8.h"

int InputStream::Read(uint8_t* buffer, int n)
{
    int count = 0;
    while (count < n) {
        const int byte = ReadByte();
        if (byte < 0)
            break;
        buffer[count++] = static_cast<uint8_t>(byte);
    }
    return count;
}

int InputStream::Skip(int n)
{
    int count = 0;
    while (count < n && ReadByte() >= 0)
        ++count;
    return count;
}

int OutputStream::Write(const uint8_t* buffer, int n)
{
    int count = 0;
    while (count < n && WriteByte(buffer[count]) >= 0)
        ++count;
    return count;
}

bool InputStreamReadLine(InputStream* stream, CString8& line)
{
    if (!stream || stream->IsClosed())
        return false;
    std::string bytes;
    while (true) {
        const int byte = stream->ReadByte();
        // The end of the stream also ends a line: "abc" without a CR is still returned, and only
        // an empty remainder gives false.
        if (byte < 0) {
            line.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
            return !bytes.empty();
        }
        if (byte == 13) {
            stream->ReadByte();
            line.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
            return true;
        }
        bytes += static_cast<char>(byte);
    }
}

int OutputStreamWriteLine(OutputStream* stream, const CString8& text)
{
    if (!stream)
        return -1;
    if (!text.IsEmpty())
        stream->Write(reinterpret_cast<const uint8_t*>(text.GetData()), text.GetLength());
    static const uint8_t crlf[2] = {'\r', '\n'};
    return stream->Write(crlf, 2);
}

ChunkedInputStream::ChunkedInputStream(InputStream* source_, bool chunked_, int length)
    : chunked(chunked_), source(source_)
{
    if (chunked)
        ReadChunkHeader();
    else
        chunkSize = length;
}

bool ChunkedInputStream::ReadChunkHeader()
{
    position = 0;
    // After a bad size line the rest of the body is not chunk framing any more.
    if (broken)
        return false;
    CString8 line;
    // The CR LF that closes the previous chunk's data arrives here as an empty line, so empty
    // lines are passed over until a size line comes.
    do {
        if (!ReadSizeLine(line)) {
            chunkSize = -1;
            broken = true;
            return false;
        }
    } while (line.IsEmpty());
    chunkSize = line.ToInt(16);
    if (chunkSize < 0) {
        // A size beyond 2 GB is not a size; the body ends as if the line were unreadable.
        chunkSize = -1;
        broken = true;
        return false;
    }
    if (chunkSize != 0)
        return true;
    // Text that is no number may also convert to 0. Checking the first character lets "0" complete
    // the body, while such a line only closes the stream.
    const char first = line.View().empty() ? 0 : line.View().front();
    const bool hexDigit = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'f') ||
                          (first >= 'A' && first <= 'F');
    CString8 trailer;
    // Without trailer fields this is the blank line that ends the body, which leaves the source
    // just behind it.
    ReadSizeLine(trailer);
    complete = hexDigit;
    closed = true;
    return false;
}

bool ChunkedInputStream::ReadSizeLine(CString8& line)
{
    if (!source || source->IsClosed())
        return false;
    std::string bytes;
    for (;;) {
        const int byte = source->ReadByte();
        if (byte < 0)
            break;
        if (byte == 13) {
            source->ReadByte();
            line.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
            return true;
        }
        // The bound keeps a source that sends no CR from growing the string without end. It is
        // tested after the CR, so a line of exactly 8192 bytes still passes.
        if (static_cast<int32_t>(bytes.size()) >= kMaxSizeLine)
            return false;
        bytes += static_cast<char>(byte);
    }
    line.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return !bytes.empty();
}

int ChunkedInputStream::ReadInto(uint8_t* buffer, int offset, int n)
{
    if (closed || !source)
        return -1;
    // A plain body goes straight through: position and chunkSize play no part, so stopping at the
    // length is up to the caller.
    if (!chunked)
        return source->Read(buffer + offset, n);
    int delivered = 0;
    while (delivered < n) {
        if (position >= chunkSize && !ReadChunkHeader())
            return delivered > 0 ? delivered : -1;
        // For n = 10 with chunks of 4 and 20 bytes, the first pass takes 4, the next reads a new
        // header and takes 6, and position stays at 6 in the second chunk.
        const int want = n - delivered < chunkSize - position ? n - delivered : chunkSize - position;
        const int got = source->Read(buffer + offset + delivered, want);
        // position has not moved, so a later call resumes at the same place in the chunk.
        if (got < 1)
            return delivered;
        position += got;
        delivered += got;
    }
    return delivered;
}

int ChunkedInputStream::ReadByte()
{
    if (!source || closed)
        return -1;
    if (chunked) {
        if (position >= chunkSize && !ReadChunkHeader())
            return -1;
        ++position;
    }
    return source->ReadByte();
}

int ChunkedInputStream::Available()
{
    if (closed)
        return -1;
    if (!chunked)
        return source ? source->Available() : -1;
    if (chunkSize == 0)
        ReadChunkHeader();
    return chunkSize;
}

int ChunkedInputStream::Peek(int offset)
{
    return source ? source->Peek(offset) : -1;
}

ChunkedOutputStream::ChunkedOutputStream(OutputStream* sink_, int capacity_)
    : capacity(capacity_ < 1 ? 1024 : capacity_), sink(sink_)
{
    // The buffer doubles as the open flag: when it is null, after Close or a failed allocation,
    // IsClosed is true and nothing more is sent.
    buffer = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(capacity)));
}

ChunkedOutputStream::~ChunkedOutputStream()
{
    // A stream not closed before sends its last chunk here, so the sink must outlive this object.
    Close();
}

int ChunkedOutputStream::WriteByte(uint8_t byte)
{
    if (!buffer)
        return 0;
    buffer[count++] = byte;
    // Sending as soon as the buffer is full keeps count below capacity on entry, so the store
    // above stays in range.
    if (count >= capacity)
        SendChunk();
    return 1;
}

void ChunkedOutputStream::SendChunk()
{
    if (!buffer)
        return;
    char header[16];
    // The size is in hex without the framing: 1024 waiting bytes give "400" and CR LF. Eight
    // digits, CR LF and the zero fit in the 16 characters.
    const int headerLength = std::snprintf(header, sizeof header, "%x\r\n", static_cast<unsigned>(count));
    sink->Write(reinterpret_cast<const uint8_t*>(header), headerLength);
    if (count > 0)
        sink->Write(buffer, count);
    static const uint8_t crlf[2] = {'\r', '\n'};
    sink->Write(crlf, 2);
    count = 0;
}

void ChunkedOutputStream::Flush()
{
    if (!buffer)
        return;
    // A chunk of size 0 would end the body, so an empty buffer must not be framed here.
    if (count > 0)
        SendChunk();
    sink->Flush();
}

void ChunkedOutputStream::Close()
{
    if (!buffer)
        return;
    if (count > 0)
        SendChunk();
    // count is 0 now, so this sends "0", CR LF, CR LF: the last chunk.
    SendChunk();
    sink->Flush();
    FreeBlock(buffer);
    // A second Close, such as the destructor's, finds null and sends no second last chunk.
    buffer = nullptr;
}

BufferedSocketStream::BufferedSocketStream(int capacity_, int growBy_)
    : capacity(capacity_ > 0 ? capacity_ : 0), growBy(growBy_ < 4 ? 4 : growBy_)
{
    buffer = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(capacity)));
    if (!buffer)
        capacity = 0;
    allocated = capacity;
}

BufferedSocketStream::~BufferedSocketStream()
{
    closed = true;
    FreeBlock(buffer);
}

bool BufferedSocketStream::Compact(int n)
{
    // The unread bytes move to the start, which frees readPosition bytes. With capacity 100,
    // readPosition 30, writePosition 100 and n 20 this gives 90: 70 unread bytes and room for 20,
    // inside the present block.
    const int64_t newCapacity = int64_t{capacity} + n - readPosition;
    if (newCapacity > INT32_MAX)
        return false;
    // Counted up to capacity, not writePosition: the copy may carry unused bytes along but misses
    // no written one, as writePosition never passes capacity.
    const int32_t unread = capacity > readPosition ? capacity - readPosition : 0;
    if (newCapacity <= allocated) {
        if (readPosition > 0 && unread > 0)
            std::memmove(buffer, buffer + readPosition, static_cast<size_t>(unread));
    } else {
        const int64_t doubled = int64_t{allocated} * 2;
        // From 100 allocated bytes, a need of 130 gives 200, while a need of 250 gives 250.
        const int64_t size = doubled > newCapacity && doubled <= INT32_MAX ? doubled : newCapacity;
        auto* block = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(size)));
        if (!block)
            return false;
        if (unread > 0)
            std::memcpy(block, buffer + readPosition, static_cast<size_t>(unread));
        FreeBlock(buffer);
        buffer = block;
        allocated = static_cast<int32_t>(size);
    }
    capacity = static_cast<int32_t>(newCapacity);
    // Both positions shift by the same amount, which keeps the unread count; this must come before
    // readPosition is cleared.
    writePosition -= readPosition;
    readPosition = 0;
    return true;
}

int BufferedSocketStream::Write(const uint8_t* bytes, int n)
{
    if (closed)
        return -1;
    if (n <= 0)
        return 0;
    if (int64_t{writePosition} + n >= capacity && !Compact(n))
        return -1;
    std::memcpy(buffer + writePosition, bytes, static_cast<size_t>(n));
    writePosition += n;
    return n;
}

int BufferedSocketStream::WriteByte(uint8_t byte)
{
    if (closed)
        return -1;
    // Asking for growBy bytes, at least 4, spares a run of single bytes a compaction for each one.
    if (writePosition >= capacity && !Compact(growBy))
        return -1;
    buffer[writePosition++] = byte;
    return 1;
}

int BufferedSocketStream::Available()
{
    return closed ? -1 : writePosition - readPosition;
}

int BufferedSocketStream::Read(uint8_t* bytes, int n)
{
    const int unread = writePosition - readPosition;
    // An empty queue answers -1 just as a closed one does, where the base Read would give 0;
    // IsClosed tells the two apart.
    if (closed || unread <= 0)
        return -1;
    if (n <= 0)
        return 0;
    const int count = n < unread ? n : unread;
    std::memcpy(bytes, buffer + readPosition, static_cast<size_t>(count));
    readPosition += count;
    return count;
}

int BufferedSocketStream::ReadByte()
{
    if (readPosition >= writePosition)
        return -1;
    return buffer[readPosition++];
}

int BufferedSocketStream::Peek(int offset)
{
    // The 64-bit sum keeps a large offset from wrapping round to a valid position.
    if (closed || offset < 0 || int64_t{readPosition} + offset >= writePosition)
        return -1;
    return buffer[readPosition + offset];
}
