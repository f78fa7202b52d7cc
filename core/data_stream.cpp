/*
 * Builds integers, length-prefixed strings and text lines on the Read and Write that a derived
 * stream supplies. The string and line readers fetch their numbers through ReadInt, then look at
 * lastReadCount to tell a stored zero from the end of the data. Each operation overwrites these
 * counts, so a caller must query them before the next one.
 */
#include "core/data_stream.h"

#include <cstring>

#include "core/string8.h"

namespace {

int ClampWidth(int n)
{
    // Keeps every width within the 4-byte arrays used below.
    return n < 1 ? 1 : (n > 4 ? 4 : n);
}

}  // namespace

int DataStream::ReadInt(int n, bool isSigned)
{
    n = ClampWidth(n);
    // Zeroed so that bytes a short Read does not deliver count as zero.
    uint8_t bytes[4] = {};
    lastReadCount = Read(bytes, n);
    if (lastReadCount < 1)
        return 0;
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    // Copies the sign bit upward: FE FF with n 2 is 0xFFFE and becomes -2. Width 4 is excluded
    // because a shift by 32 is undefined.
    if (isSigned && n < 4 && (bytes[n - 1] & 0x80))
        value |= ~0u << (8 * n);
    return static_cast<int>(value);
}

int DataStream::ReadIntBE(int n, bool isSigned)
{
    n = ClampWidth(n);
    uint8_t bytes[4] = {};
    lastReadCount = Read(bytes, n);
    if (lastReadCount < 1)
        return 0;
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    // The first byte is the most significant here, so it holds the sign.
    if (isSigned && n < 4 && (bytes[0] & 0x80))
        value |= ~0u << (8 * n);
    return static_cast<int>(value);
}

int DataStream::ReadString(CString8& text, int lengthBytes, int charBytes)
{
    const int length = ReadInt(lengthBytes, false);
    // Only a 4-byte prefix can come out negative; narrower ones are read unsigned.
    if (length < 0)
        return -1;
    if (lastReadCount < 1)
        return lastReadCount;
    if (length == 0) {
        text = static_cast<const char*>(nullptr);
        return lastReadCount;
    }
    text.SetLength(length);
    if (text.GetLength() != length)
        return -1;  // no room for the text
    const int width = ClampWidth(charBytes);
    char* chars = text.GetData();
    for (int i = 0; i < length; ++i) {
        uint8_t unit[4] = {};
        const int got = Read(unit, width);
        if (got < 1)
            break;
        // Adds to the prefix's count: a 2-byte prefix and three 1-byte characters return 5.
        lastReadCount += got;
        chars[i] = static_cast<char>(unit[0]);
    }
    return lastReadCount;
}

int DataStream::ReadLineUnits(CString8& text, int mode, bool zeroEndsLine)
{
    text = static_cast<const char*>(nullptr);
    int stored = 0;
    int consumed = 0;
    while (true) {
        // While reading, the text's length is its capacity (32, 64, ...), so each exit must cut it
        // back to stored.
        if (stored >= text.GetLength()) {
            const int grown = text.GetLength() == 0 ? 32 : text.GetLength() * 2;
            text.SetLength(grown);
            if (text.GetLength() != grown) {
                text.SetLength(stored);
                return -1;
            }
        }
        const int unit = mode == 1 ? ReadU8() : ReadU16();
        if (lastReadCount < 1) {
            text.SetLength(stored);
            return stored > 0 ? consumed : lastReadCount;
        }
        if (unit == 13 || (unit == 0 && !zeroEndsLine)) {
            ++consumed;
            continue;
        }
        if (unit == 10 || unit == 0)
            break;
        text.GetData()[stored++] = static_cast<char>(unit & 0xFF);
        ++consumed;
    }
    text.SetLength(stored);
    // consumed counts units, skipped ones included, and the 1 is the terminator: "ab", CR, LF
    // returns 4. A line of only a terminator returns that unit's byte count, which keeps it
    // distinct from the end of the data.
    return consumed > 0 ? consumed + 1 : lastReadCount;
}

int DataStream::ReadLine(CString8& text, int mode)
{
    return ReadLineUnits(text, mode, true);
}

int DataStream::ReadLine8(CString8& text)
{
    return ReadLineUnits(text, 1, false);
}

int DataStream::WriteInt(int value, int n)
{
    n = ClampWidth(n);
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    lastWriteCount = Write(bytes, n);
    return lastWriteCount;
}

int DataStream::WriteString(const CString8& text, int lengthBytes, int charBytes)
{
    const int length = text.GetLength();
    const int lengthResult = WriteInt(length, lengthBytes);
    if (lengthResult < 1)
        return lengthResult;
    // Null and empty texts both write just a zero length, which ReadString turns back into a null
    // text.
    if (text.IsNull() || length == 0)
        return lengthResult;
    const int width = ClampWidth(charBytes);
    const char* chars = text.GetData();
    // Restarts the count so that the result leaves out the prefix.
    lastWriteCount = 0;
    for (int i = 0; i < length; ++i) {
        // A unit wider than one byte takes the following characters of the storage, the
        // terminating zero included, never bytes beyond it.
        uint8_t unit[4] = {};
        // With width 2, "ab" is written as the units 'a' 'b' and 'b' 0.
        for (int k = 0; k < width && i + k <= length; ++k)
            unit[k] = static_cast<uint8_t>(chars[i + k]);
        const int wrote = Write(unit, width);
        if (wrote < 1)
            break;
        lastWriteCount += wrote;
    }
    return lastWriteCount;
}

int DataStream::WriteText(const CString8& text)
{
    lastWriteCount = Write(reinterpret_cast<const uint8_t*>(text.GetData()), text.GetLength());
    return lastWriteCount;
}
