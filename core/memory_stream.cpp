/*
 * Reads, writes and skips share one position inside a borrowed or owned block. Each call clips its
 * count to the bytes left and returns what it really moved, so a short result marks the end.
 */
#include "core/memory_stream.h"

#include <cstring>

#include "core/memory.h"

// Null data or a negative size becomes size 0, so later reads and writes stop before they touch
// the pointer.
MemoryStream::MemoryStream(uint8_t* data_, int size_, bool owns_)
    : data(data_), owns(owns_), size(data_ && size_ > 0 ? size_ : 0)
{
}

MemoryStream::~MemoryStream()
{
    if (owns)
        FreeBlock(data);
    data = nullptr;
}

int MemoryStream::Read(uint8_t* buffer, int n)
{
    if (!buffer)
        return n == 0 ? size : -1;
    if (position >= size || n <= 0)
        return 0;
    const int count = n < size - position ? n : size - position;
    std::memcpy(buffer, data + position, static_cast<size_t>(count));
    position += count;
    return count;
}

int MemoryStream::Skip(int n)
{
    if (position >= size)
        return 0;
    // 64 bits keep position + distance from overflowing. At position 5 of 10, 20 moves 5 and -6
    // moves 0.
    int64_t distance = n;
    if (distance > size - position)
        distance = size - position;
    if (position + distance < 0)
        distance = 0;
    position += static_cast<int32_t>(distance);
    return static_cast<int>(distance);
}

int MemoryStream::Write(const uint8_t* buffer, int n)
{
    if (position >= size || n <= 0 || !buffer)
        return 0;
    const int count = n < size - position ? n : size - position;
    std::memcpy(data + position, buffer, static_cast<size_t>(count));
    position += count;
    return count;
}
