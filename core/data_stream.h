#pragma once

// DataStream: the base of every byte stream the engine reads its own data through. A stream
// supplies Read, Skip, Write and Flush; the base builds the typed operations on them once:
// little-endian integers of 1 to 4 bytes (one big-endian read), strings with a length prefix
// and text lines.
//
// Results are byte counts: 0 at the end of the data, negative on failure. A typed read returns
// 0 at the end of the data as well; callers that must tell a stored 0 from the end compare
// GetReadCount with what they asked for.

#include <cstdint>

class CString8;

class DataStream {
public:
    DataStream() = default;
    virtual ~DataStream() = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    virtual int ReturnMinusOne() { return -1; }
    // Bytes delivered, 0 at the end of the data, negative on failure.
    virtual int Read(uint8_t* buffer, int n) = 0;
    virtual int Skip(int n) = 0;
    virtual int Write(const uint8_t* buffer, int n) = 0;
    virtual void Flush() = 0;

    int GetReadCount() const { return lastReadCount; }
    int ReadInt(int n, bool isSigned);
    int ReadIntBE(int n, bool isSigned);
    int ReadS8() { return static_cast<int8_t>(ReadInt(1, true)); }
    int ReadS16() { return static_cast<int16_t>(ReadInt(2, true)); }
    int ReadS32() { return ReadInt(4, true); }
    int ReadU8() { return ReadInt(1, false) & 0xFF; }
    int ReadU16() { return ReadInt(2, false) & 0xFFFF; }
    uint32_t ReadU32() { return static_cast<uint32_t>(ReadInt(4, false)); }
    // A length of lengthBytes bytes, then that many characters of charBytes bytes each (the
    // first byte of each is kept). Returns the bytes read, -1 for a negative length.
    int ReadString(CString8& text, int lengthBytes, int charBytes);
    // One line of 1-byte units (mode 1) or 16-bit units: CR skipped, LF or a zero unit ends it.
    int ReadLine(CString8& text, int mode);
    // A byte line in which zero bytes are skipped like CR.
    int ReadLine8(CString8& text);

    int GetWriteCount() const { return lastWriteCount; }
    int WriteInt(int value, int n);
    int WriteS8(int value) { return WriteInt(value, 1); }
    int WriteS16(int value) { return WriteInt(value, 2); }
    int WriteS32(int value) { return WriteInt(value, 4); }
    int WriteU8(unsigned value) { return WriteInt(static_cast<int>(value), 1); }
    int WriteU16(unsigned value) { return WriteInt(static_cast<int>(value), 2); }
    int WriteU32(unsigned value) { return WriteInt(static_cast<int>(value), 4); }
    // The length in lengthBytes bytes, then each character as charBytes bytes taken from the
    // string's storage at that character. Returns the character bytes written.
    int WriteString(const CString8& text, int lengthBytes, int charBytes);
    // The characters alone, no length and no terminator.
    int WriteText(const CString8& text);

protected:
    int32_t lastReadCount = 0;
    int32_t lastWriteCount = 0;

private:
    int ReadLineUnits(CString8& text, int mode, bool zeroEndsLine);
};
