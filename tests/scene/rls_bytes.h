// Building ".rls" bytes in memory for the sprite tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rlstest {

// Serialises a sprite set in one pass: header, palette, sprite table, row offsets, then the run
// bytes of all rows back to back. Values go out as given, with no check that rows match the width.
struct Sprite {
    int32_t width = 0;
    int32_t paletteBase = 0;
    std::vector<std::vector<uint8_t>> rows;  // the run bytes of each row
};

struct Rls {
    uint8_t flags = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<Sprite> sprites;
    std::string magic = "SPRT";

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out(magic.begin(), magic.end());
        // Low byte first, dropping bits above n bytes: put(0x0102, 2) appends 02 01.
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        out.push_back(flags);
        put(static_cast<uint32_t>(palette.size()), 2);
        for (uint32_t c : palette) {
            out.push_back(static_cast<uint8_t>(c >> 16));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
        }
        put(static_cast<uint32_t>(sprites.size()), 2);
        // Gathered apart from out, because the offsets precede the run bytes.
        std::vector<uint8_t> runs;
        std::vector<uint32_t> offsets;
        uint32_t first = 0;
        const int widthBytes = (flags & 2) != 0 ? 2 : 1;
        for (const Sprite& s : sprites) {
            // Index of the sprite's first row among all rows: sprites of 4 and 7 rows get 0 and 4.
            put(first, 2);
            put(static_cast<uint32_t>(s.paletteBase), 2);
            put(static_cast<uint32_t>(s.width), widthBytes);
            for (const auto& row : s.rows) {
                offsets.push_back(static_cast<uint32_t>(runs.size()));
                runs.insert(runs.end(), row.begin(), row.end());
            }
            first += static_cast<uint32_t>(s.rows.size());
        }
        // A closing entry shaped like a sprite's, holding the total (11 above), so the next
        // entry's first row minus a sprite's own gives its row count.
        put(first, 2);
        put(0, 2);
        put(0, widthBytes);
        // Offsets count from the start of the run bytes: rows of 3 and 5 bytes give 0 and 3.
        for (uint32_t o : offsets)
            put(o, (flags & 1) != 0 ? 3 : 2);
        put(static_cast<uint32_t>(runs.size()), 3);
        out.insert(out.end(), runs.begin(), runs.end());
        return out;
    }
};

}  // namespace rlstest
