#pragma once

// The byte streams of the HTTP client: the InputStream and OutputStream interfaces, CR LF line
// reading and writing, chunked transfer coding in both directions, and the growable byte queue
// that the socket streams build on.

#include <cstdint>

class CString8;

class InputStream {
public:
    virtual ~InputStream() = default;
    // Bytes readable now; -1 when closed.
    virtual int Available() = 0;
    // Up to n bytes through ReadByte, stopping at the first negative result.
    virtual int Read(uint8_t* buffer, int n);
    // The next byte (0..255), -1 at the end.
    virtual int ReadByte() = 0;
    virtual int Skip(int n);
    virtual void Close() = 0;
    virtual bool IsClosed() = 0;
    // The byte offset places ahead of the next one, -1 when there is none.
    virtual int Peek(int offset) = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Each byte through WriteByte, stopping at the first negative result.
    virtual int Write(const uint8_t* buffer, int n);
    virtual int WriteByte(uint8_t byte) = 0;
    virtual bool IsClosed() = 0;
    virtual void Close() = 0;
    virtual void Flush() = 0;
};

// Reads up to a CR; the byte after it (the LF) is dropped. False for a null or closed stream,
// and at the end of the stream when nothing was read.
bool InputStreamReadLine(InputStream* stream, CString8& line);
// The text (when not empty) and CR LF; returns the result of writing the CR LF.
int OutputStreamWriteLine(OutputStream* stream, const CString8& text);

// A response body, chunked or with a plain length. The source is not owned.
class ChunkedInputStream : public InputStream {
public:
    ChunkedInputStream(InputStream* source, bool chunked, int length);
    ~ChunkedInputStream() override { Close(); }

    // Up to n body bytes into buffer + offset, without chunk framing; -1 once the body has
    // ended (or the stream is closed) and nothing was delivered.
    int ReadInto(uint8_t* buffer, int offset, int n);

    int Available() override;
    int ReadByte() override;
    void Close() override { closed = true; }
    bool IsClosed() override { return closed; }
    int Peek(int offset) override;

    // Chunked: true once the last chunk (a size line of hex digits worth 0) was read. A body that
    // was cut, or a size line that is no number, never completes.
    bool IsComplete() const { return complete; }

    // A chunk-size or trailer line longer than this ends the body.
    static constexpr int32_t kMaxSizeLine = 8 * 1024;

private:
    bool ReadChunkHeader();
    bool ReadSizeLine(CString8& line);

    int32_t position = 0;
    int32_t chunkSize = 0;
    bool chunked = false;
    bool closed = false;
    bool complete = false;
    bool broken = false;
    InputStream* source = nullptr;
};

// A request body in chunked transfer coding: bytes are gathered and sent a chunk at a time;
// Close sends the last chunk. The sink is not owned and stays open.
class ChunkedOutputStream : public OutputStream {
public:
    ChunkedOutputStream(OutputStream* sink, int capacity);
    ~ChunkedOutputStream() override;

    int WriteByte(uint8_t byte) override;
    bool IsClosed() override { return buffer == nullptr; }
    void Close() override;
    void Flush() override;

private:
    void SendChunk();

    int32_t count = 0;
    int32_t capacity = 1024;
    uint8_t* buffer = nullptr;
    OutputStream* sink = nullptr;
};

// A byte queue: bytes written on the output side are read on the input side. Consumed room is
// reclaimed only when the block is full; the queue never shrinks.
class BufferedSocketStream : public OutputStream, public InputStream {
public:
    BufferedSocketStream(int capacity, int growBy);
    ~BufferedSocketStream() override;

    int Write(const uint8_t* buffer, int n) override;
    int WriteByte(uint8_t byte) override;
    bool IsClosed() override { return closed; }
    void Close() override { closed = true; }
    // The queue is the destination; the socket stream built on it sends on its own Flush.
    void Flush() override {}

    int Available() override;
    int Read(uint8_t* buffer, int n) override;
    int ReadByte() override;
    int Peek(int offset) override;

    int GetCapacity() const { return capacity; }
    int GetReadPosition() const { return readPosition; }
    int GetWritePosition() const { return writePosition; }

protected:
    bool closed = false;

private:
    // Makes room for n more bytes at writePosition, moving the unread bytes to the start of a
    // bigger block.
    bool Compact(int n);

    uint8_t* buffer = nullptr;
    int32_t capacity = 0;
    // The block's real size: at least capacity. It grows geometrically, so that a queue that
    // fills while little is read (a large body arriving during the response head) is not
    // copied whole for every receive.
    int32_t allocated = 0;
    int32_t growBy = 4;
    int32_t writePosition = 0;
    int32_t readPosition = 0;
};
