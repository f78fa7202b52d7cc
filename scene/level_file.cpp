/*
 * Parses one layer of a level file from a stream into a header, a cell array and optional
 * attributes. ReadLevelLayer takes the fields strictly in file order, checks the map size before
 * it reads any cells, and uses small helpers that report a short read as failure. The stream
 * position is the only state they share, so no field can be skipped or reordered.
 */
#include "scene/level_file.h"

#include <algorithm>

#include "core/data_stream.h"

namespace {

// Appends exactly n bytes from the stream, growing the output only as data arrives, so a size
// that the file does not back never turns into a large allocation.
bool ReadExactly(DataStream& in, int64_t n, std::vector<uint8_t>& out)
{
    // A read may return less than asked: the output is trimmed to what arrived and the loop goes
    // on. For 100000 bytes it asks for 65536 and then, if those all came, 34464.
    constexpr int64_t kChunk = 64 * 1024;
    out.clear();
    while (static_cast<int64_t>(out.size()) < n) {
        const int64_t want = std::min(kChunk, n - static_cast<int64_t>(out.size()));
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(want));
        const int got = in.Read(out.data() + at, static_cast<int>(want));
        if (got <= 0)
            return false;
        out.resize(at + static_cast<size_t>(got));
    }
    return true;
}

// The read count tells a real value from the end of the data, which the value alone could not.
bool ReadByte(DataStream& in, int& value, bool isSigned)
{
    value = isSigned ? in.ReadS8() : in.ReadU8();
    return in.GetReadCount() == 1;
}

bool ReadWord(DataStream& in, int& value)
{
    value = in.ReadU16();
    return in.GetReadCount() == 2;
}

}  // namespace

bool ReadLevelLayer(DataStream& in, LevelFileHeader& header, LevelLayer& layer,
                    std::vector<int8_t>* attributes)
{
    int width = 0;
    int height = 0;
    if (!ReadByte(in, width, false))
        return false;
    // A first byte of 0 marks the wide form, in which both sides follow as 16-bit words. A 100 x
    // 50 map fits the short form; 300 x 50 needs the wide one.
    if (width != 0) {
        if (!ReadByte(in, height, false))
            return false;
    } else if (!ReadWord(in, width) || !ReadWord(in, height)) {
        return false;
    }
    int tileWidth = 0;
    int tileHeight = 0;
    int format = 0;
    // Tile sides are signed bytes, so 127 is the largest usable side; a byte of 0x80 or more turns
    // negative and ComputeLevelMetrics later refuses it for a map.
    if (!ReadByte(in, tileWidth, true) || !ReadByte(in, tileHeight, true) ||
        !ReadByte(in, format, true))
        return false;

    const int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > kMaxLevelCells)
        return false;
    header = {width, height, tileWidth, tileHeight, format == 1};

    std::vector<uint8_t> raw;
    layer.Clear();
    if (header.cellsAreBytes) {
        if (!ReadExactly(in, cells, raw))
            return false;
        layer.byteCells = std::move(raw);
        layer.cellsAreBytes = true;
    } else {
        if (!ReadExactly(in, cells * 2, raw))
            return false;
        layer.wordCells.resize(static_cast<size_t>(cells));
        // Words are stored low byte first: 05 40 becomes 0x4005, which DecodeCell splits into tile
        // 5 and flip 1.
        for (size_t i = 0; i < layer.wordCells.size(); ++i)
            layer.wordCells[i] = static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    }

    if (attributes != nullptr) {
        attributes->assign(static_cast<size_t>(cells), 0);
        // A file that ends after its cells has no attributes.
        int flag = 0;
        if (ReadByte(in, flag, true) && flag == 1) {
            // raw may have been moved from above; ReadExactly clears it before use, so it can be
            // filled again.
            if (!ReadExactly(in, cells, raw))
                return false;
            std::transform(raw.begin(), raw.end(), attributes->begin(),
                           [](uint8_t b) { return static_cast<int8_t>(b); });
        }
    }
    return true;
}
