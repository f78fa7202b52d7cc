/*
 * Loads a set of run-length-encoded sprites, checks it once, and expands single sprites into
 * drawable stretches when they are first asked for. Load passes the file's bytes to LoadFromBytes,
 * which fills the palette, sprite, row and run tables, has Validate walk them and then has Charge
 * reserve memory in the budget. Decoded relies on that walk: it calls Decode, which reads the runs
 * without bounds checks, and caches the result for each sprite. ChangePalette discards only the
 * cached pixels it affects, and FreeBuffers drops everything and returns the charge.
 */
#include "scene/sprites/rle_sprite_set.h"

#include <algorithm>
#include <cstring>

#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_budget.h"

namespace {

// Little-endian reads that fail instead of running past the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    // Compares against the bytes left rather than adding to pos_, so a huge n cannot wrap around.
    // A failed Take leaves pos_ and out unchanged.
    bool Take(size_t n, const uint8_t*& out)
    {
        if (data_.size() - pos_ < n)
            return false;
        out = data_.data() + pos_;
        pos_ += n;
        return true;
    }
    // Reads n bytes, lowest first, where n is at most 4 to fit v: the bytes 01 02 03 with n = 3
    // give 0x030201.
    bool U(size_t n, uint32_t& v)
    {
        const uint8_t* p = nullptr;
        if (!Take(n, p))
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint32_t>(p[i]) << (8 * i);
        return true;
    }
    size_t Left() const { return data_.size() - pos_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace

bool CRleSpriteSet::Load(PackageFiles files, const CString8& fileName, ImageBudget* budget)
{
    // Freed before the file is opened, so a failed load leaves an empty set instead of the
    // previous one.
    FreeBuffers();
    CEngineFile file;
    if (!file.Open(files, fileName, CEngineFile::kRead, false) || !CImage::FileWithinCap(file, fileName.View()))
        return false;
    std::vector<uint8_t> bytes;
    if (!CImage::ReadStream(&file, bytes))
        return false;
    file.Close();
    return LoadFromBytes(bytes, fileName.CStr(), budget);
}

bool CRleSpriteSet::LoadFromBytes(std::span<const uint8_t> data, const char* name, ImageBudget* budget)
{
    FreeBuffers();
    Reader in(data);
    const uint8_t* magic = nullptr;
    if (!in.Take(4, magic) || std::memcmp(magic, "SPRT", 4) != 0) {
        Log(kLogError, "Not an RLE sprite set: %s", name != nullptr ? name : "");
        return false;
    }
    uint32_t flags = 0, n = 0, m = 0;
    // The size check covers the whole palette, three bytes an entry, so the Take in the loop below
    // cannot fail.
    if (!in.U(1, flags) || !in.U(2, n) || in.Left() < size_t{n} * 3)
        return false;
    palette_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rgb = nullptr;
        in.Take(3, rgb);
        palette_[i] = PackScreenRgb(rgb[0], rgb[1], rgb[2]);
    }
    // Bit 1 of the flags selects two-byte widths; the bit tested further down selects three-byte
    // row offsets.
    const size_t widthBytes = (flags & 2) != 0 ? 2 : 1;
    // The sprite table has one record more than there are sprites. With m = 10 and one-byte
    // widths, 11 records of 5 bytes must be left, 55 in all.
    if (!in.U(2, m) || in.Left() < (size_t{m} + 1) * (4 + widthBytes)) {
        FreeBuffers();
        return false;
    }
    firstRows_.resize(m + 1);
    paletteBases_.resize(m + 1);
    widths_.resize(m + 1);
    // The extra record m is read as well: its first row ends the last sprite, so firstRows_[s + 1]
    // works for every valid s and gives the total row count.
    for (uint32_t s = 0; s <= m; ++s) {
        uint32_t first = 0, base = 0, width = 0;
        in.U(2, first);
        in.U(2, base);
        in.U(widthBytes, width);
        firstRows_[s] = static_cast<uint16_t>(first);
        paletteBases_[s] = static_cast<int16_t>(base);
        // One-byte widths run from 0 to 255, while two-byte widths are signed and may come out
        // negative; Validate and Decode treat a width of 0 or less as having no runs to read.
        widths_[s] = widthBytes == 2 ? static_cast<int16_t>(width) : static_cast<int16_t>(width & 0xFF);
    }
    spriteCount_ = static_cast<int32_t>(m);
    const uint32_t rows = firstRows_[m];
    const size_t offsetBytes = (flags & 1) != 0 ? 3 : 2;
    if (in.Left() < size_t{rows} * offsetBytes) {
        FreeBuffers();
        return false;
    }
    // One spare entry is kept after the real offsets; Validate subtracts it again to get the row
    // count.
    rowOffsets_.assign(size_t{rows} + 1, 0);
    for (uint32_t r = 0; r < rows; ++r)
        in.U(offsetBytes, rowOffsets_[r]);
    uint32_t length = 0;
    const uint8_t* runs = nullptr;
    if (!in.U(3, length) || !in.Take(length, runs)) {
        FreeBuffers();
        return false;
    }
    runs_.assign(runs, runs + length);
    // Has to pass before anything is decoded, since Decode repeats this walk without checking.
    if (!Validate()) {
        Log(kLogError, "Not an RLE sprite set: %s", name != nullptr ? name : "");
        FreeBuffers();
        return false;
    }
    return Charge(budget, name);
}

// Reserves the worst-case decoded size at load time, so decoding later never has to ask the
// budget. Without a budget nothing is counted. On success the budget pointer is kept for
// FreeBuffers, so the budget must outlive the charge.
bool CRleSpriteSet::Charge(ImageBudget* budget, const char* name)
{
    if (budget == nullptr)
        return true;
    // A decoded pixel holds its index, its pixel at 16 and at 32 bits and, at worst (every other
    // pixel transparent), a stretch of its own.
    constexpr int64_t kDecodedBytesPerPixel = 1 + 2 + 4 + static_cast<int64_t>(sizeof(Stretch));
    int64_t pixels = 0;
    for (int32_t s = 0; s < spriteCount_; ++s)
        pixels += int64_t{SpriteWidth(s) > 0 ? SpriteWidth(s) : 0} * SpriteHeight(s);
    const int64_t bytes = static_cast<int64_t>(runs_.size() + rowOffsets_.size() * sizeof(uint32_t) +
                                               palette_.size() * sizeof(uint32_t)) +
                          pixels * kDecodedBytesPerPixel;
    if (!budget->Take(bytes)) {
        Log(kLogWarning,
            "picture refused: %s (%d sprites, %d pixels) would take %d bytes; pictures hold %d of their %d bytes",
            ShownFileName(name != nullptr ? name : ""), spriteCount_, pixels, bytes, budget->Used(), budget->Limit());
        // The member budget_ is still null at this point, so freeing gives nothing back for the
        // refused amount.
        FreeBuffers();
        return false;
    }
    budget_ = budget;
    charged_ = bytes;
    return true;
}

// Every row that a drawing may read is walked once here, so drawing needs no checks: the
// first rows rise and stay within the row table, each row's runs cover the sprite's width
// inside the run data, and every index drawn names a palette entry.
bool CRleSpriteSet::Validate() const
{
    const int64_t rowCount = static_cast<int64_t>(rowOffsets_.size()) - 1;
    const int64_t paletteCount = static_cast<int64_t>(palette_.size());
    const size_t length = runs_.size();
    for (int32_t s = 0; s < spriteCount_; ++s) {
        if (firstRows_[s] > firstRows_[s + 1] || firstRows_[s + 1] > rowCount)
            return false;
        const int32_t width = widths_[s];
        if (width <= 0)
            continue;
        const int64_t base = paletteBases_[s];
        for (int32_t r = firstRows_[s]; r < firstRows_[s + 1]; ++r) {
            // Row offsets count bytes from the start of runs_, so rows may lie in any order or
            // share the same runs.
            size_t pos = rowOffsets_[r];
            int32_t covered = 0;
            while (covered < width) {
                if (pos >= length)
                    return false;
                const uint8_t b = runs_[pos++];
                // The top two bits give the kind and the low six the pixel count. 0xC5 is kind 3
                // with count 5: one data byte repeated over five pixels. 0x83 is kind 2 with count
                // 3: three data bytes, of which zeros are transparent. Kind 0 has no data and
                // skips pixels; kind 1 draws all its bytes.
                const int32_t kind = b >> 6;
                const int32_t count = b & 0x3F;
                const size_t dataBytes = kind == 0 ? 0 : (kind == 3 ? 1 : static_cast<size_t>(count));
                if (length - pos < dataBytes)
                    return false;
                // Checks all data bytes of the run, including those of a last run that reaches
                // past the sprite's width.
                for (size_t i = 0; i < dataBytes; ++i) {
                    const uint8_t index = runs_[pos + i];
                    if (kind == 2 && index == 0)
                        continue;
                    if (base + index < 0 || base + index >= paletteCount)
                        return false;
                }
                pos += dataBytes;
                // A run of count 0 adds no pixels but still uses up its bytes, so the walk ends at
                // the latest when the run data does.
                covered += count;
            }
        }
    }
    return true;
}

// Ends the life of every reference Decoded has returned. Calling it again is harmless, because the
// charge is given back once and budget_ is then cleared.
void CRleSpriteSet::FreeBuffers()
{
    runs_.clear();
    runs_.shrink_to_fit();
    spriteCount_ = 0;
    firstRows_.clear();
    paletteBases_.clear();
    widths_.clear();
    rowOffsets_.clear();
    palette_.clear();
    decoded_.clear();
    if (budget_ != nullptr)
        budget_->Give(charged_);
    budget_ = nullptr;
    charged_ = 0;
}

int32_t CRleSpriteSet::SpriteWidth(int32_t s) const
{
    if (s < 0 || s >= spriteCount_)
        return 0;
    return widths_[static_cast<size_t>(s)];
}

int32_t CRleSpriteSet::SpriteHeight(int32_t s) const
{
    if (s < 0 || s >= spriteCount_)
        return 0;
    // Heights are not stored: first rows 4 and 9 for sprites s and s + 1 make s five rows high.
    return firstRows_[static_cast<size_t>(s) + 1] - firstRows_[static_cast<size_t>(s)];
}

// The palette is shared, so writing one sprite's entries can recolour others whose index ranges
// overlap. With base entry 16 and count 3, entries 17 to 19 are written; colours past the
// palette's end are not read.
void CRleSpriteSet::ChangePalette(int32_t s, const uint8_t* colours, int32_t count)
{
    if (s < 0 || s >= spriteCount_ || colours == nullptr)
        return;
    // Index 0 of the sprite (the base entry itself) keeps its colour.
    const int64_t first = int64_t{paletteBases_[static_cast<size_t>(s)]} + 1;
    const int64_t n = static_cast<int64_t>(palette_.size());
    for (int64_t j = 0; j < count; ++j) {
        const int64_t entry = first + j;
        if (entry >= n)
            break;
        if (entry < 0)
            continue;
        const uint8_t* c = colours + 3 * j;
        palette_[static_cast<size_t>(entry)] = PackScreenRgb(c[0], c[1], c[2]);
    }
    // Decoded sprites drawing any of the entries written take their pixels afresh.
    const int64_t last = std::min(first + count, n) - 1;
    // A decoded sprite covers entries base + lowest to base + highest: base 16 with indices 2 to 9
    // covers 18 to 25, which meets a change of 17 to 19. Its stretches and indices stay, as only
    // the colours are out of date. A negative highest means nothing is drawn.
    for (size_t k = 0; k < decoded_.size(); ++k) {
        DecodedSprite* d = decoded_[k].get();
        if (d == nullptr || d->highest < 0)
            continue;
        const int64_t base = paletteBases_[k];
        if (base + d->lowest <= last && base + d->highest >= first) {
            d->has16 = d->has32 = false;
            d->pixels16.clear();
            d->pixels32.clear();
        }
    }
}

// Walks the runs of each row the way Validate did, so every read is one it checked.
std::unique_ptr<CRleSpriteSet::DecodedSprite> CRleSpriteSet::Decode(int32_t s) const
{
    auto d = std::make_unique<DecodedSprite>();
    const int32_t width = widths_[static_cast<size_t>(s)];
    for (int32_t r = firstRows_[static_cast<size_t>(s)]; r < firstRows_[static_cast<size_t>(s) + 1]; ++r) {
        const int32_t row = r - firstRows_[static_cast<size_t>(s)];
        const size_t rowStart = d->stretches.size();
        d->rowStarts.push_back(static_cast<uint32_t>(rowStart));
        // Extends the row's last stretch when the column follows it directly, even across runs: a
        // literal run over columns 0 to 2 and a repeat over 3 to 5 become one stretch of 6. The
        // rowStart test keeps a stretch from continuing one of the row above.
        auto add = [&](int32_t column, uint8_t index) {
            if (d->stretches.size() > rowStart) {
                Stretch& last = d->stretches.back();
                if (last.x + last.length == column) {
                    ++last.length;
                    d->indices.push_back(index);
                    return;
                }
            }
            d->stretches.push_back({row, column, 1, static_cast<uint32_t>(d->indices.size())});
            d->indices.push_back(index);
        };
        size_t pos = rowOffsets_[static_cast<size_t>(r)];
        int32_t column = 0;
        while (column < width) {
            const uint8_t b = runs_[pos++];
            const int32_t count = b & 0x3F;
            // The last run may overshoot the width. Only n pixels are drawn, while pos and column
            // still move by the full count, as in Validate.
            const int32_t n = std::min(count, width - column);
            switch (b >> 6) {
            case 0: break;
            case 1:
                for (int32_t i = 0; i < n; ++i)
                    add(column + i, runs_[pos + static_cast<size_t>(i)]);
                pos += static_cast<size_t>(count);
                break;
            case 2:
                for (int32_t i = 0; i < n; ++i)
                    if (runs_[pos + static_cast<size_t>(i)] != 0)
                        add(column + i, runs_[pos + static_cast<size_t>(i)]);
                pos += static_cast<size_t>(count);
                break;
            default: {
                const uint8_t index = runs_[pos++];
                for (int32_t i = 0; i < n; ++i)
                    add(column + i, index);
                break;
            }
            }
            column += count;
        }
    }
    // Closes the last row, giving height + 1 entries: row r owns the stretches from rowStarts[r]
    // up to rowStarts[r + 1], and an empty row has two equal values.
    d->rowStarts.push_back(static_cast<uint32_t>(d->stretches.size()));
    for (const uint8_t index : d->indices) {
        d->lowest = std::min<int32_t>(d->lowest, index);
        d->highest = std::max<int32_t>(d->highest, index);
    }
    return d;
}

// Returns sprite s with its pixels ready in type P, decoding and converting only what is not
// cached yet. The runs are walked once for both pixel sizes, since each size is built from the
// same indices. The caller must pass a valid sprite number. Although const, it fills the cache
// without locking, so threads must not call it on one set at the same time.
template <class P>
const CRleSpriteSet::DecodedSprite& CRleSpriteSet::Decoded(int32_t s) const
{
    // Loading leaves the cache empty, so its slots are made on the first request.
    if (decoded_.size() != static_cast<size_t>(spriteCount_))
        decoded_.resize(static_cast<size_t>(spriteCount_));
    std::unique_ptr<DecodedSprite>& slot = decoded_[static_cast<size_t>(s)];
    if (!slot)
        slot = Decode(s);
    DecodedSprite& d = *slot;
    bool& has = sizeof(P) == 2 ? d.has16 : d.has32;
    if (!has) {
        std::vector<P>& pixels = PixelsOf<P>(d);
        pixels.resize(d.indices.size());
        // Every index drawn names a palette entry (Validate).
        const int64_t base = paletteBases_[static_cast<size_t>(s)];
        // The palette already holds packed screen pixels, so this is a lookup and, for 16 bits, a
        // cut to the low half.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<P>(palette_[static_cast<size_t>(base + d.indices[i])]);
        has = true;
    }
    return d;
}

// The template's body is visible only here, so both pixel types used by the drawing code are
// instantiated for it to link against.
template const CRleSpriteSet::DecodedSprite& CRleSpriteSet::Decoded<uint16_t>(int32_t) const;
template const CRleSpriteSet::DecodedSprite& CRleSpriteSet::Decoded<uint32_t>(int32_t) const;
