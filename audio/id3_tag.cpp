/*
 * Reads title, album, artist, genre, track and year from an ID3v2 tag at the start of a buffer.
 * Id3ReadTag checks the signature, clears the result and picks the layout by version; ReadTag then
 * walks the frames and hands each one to the matching Id3ReadFrame function. That maps the frame's
 * id to a Field, and ReadField decodes the text and stores it, sending genres through
 * Id3ResolveGenre and numbers through UnitsToInt. Unknown frames are skipped, and of several
 * frames for one field the last that decodes wins.
 */
#include "audio/id3_tag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/text_units.h"

namespace {

// The position in this table is the genre number found in tags, so entries must not be moved. The
// assertion below catches a changed count but not a swap.
constexpr const char* kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue",
    "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop",
};
static_assert(std::size(kGenres) == 148);

// A decimal conversion in the manner of the C library's: blanks, a sign, digits up to the first
// other unit. Long digit runs wrap in 32 bits instead of overflowing.
int32_t UnitsToInt(const char16_t* text, int32_t maxUnits)
{
    int32_t i = 0;
    while (i < maxUnits && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < maxUnits && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    uint32_t value = 0;
    for (; i < maxUnits && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
    // Without digits the result is 0. Negating while still unsigned avoids signed overflow.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

void CopyUnits(char16_t* output, int32_t capacity, const char16_t* from, int32_t count)
{
    // Text that is too long is cut to leave room for the terminator, so capacity must be at least
    // 1.
    const int32_t n = std::min(count, capacity - 1);
    std::copy(from, from + n, output);
    output[n] = 0;
}

int32_t UnitLength(const char16_t* text)
{
    int32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Copies byteCount bytes of UTF-16 in the given byte order, then terminates.
void CopyUtf16(const uint8_t* from, int32_t byteCount, bool bigEndian, char16_t* output)
{
    // An odd last byte is dropped. The output needs room for byteCount / 2 units and the
    // terminator, which Id3DecodeText ensures through maxBytes.
    const int32_t units = byteCount / 2;
    for (int32_t k = 0; k < units; ++k) {
        const uint8_t a = from[2 * k];
        const uint8_t b = from[2 * k + 1];
        output[k] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    output[units] = 0;
}

enum class Field { kNone, kTitle, kAlbum, kArtist, kGenre, kTrack, kYear, kDate };

void ReadField(Field field, const uint8_t* data, int32_t size, Id3TagInfo* tag)
{
    // Not initialised, so it may be read only after Id3DecodeText has answered true. When decoding
    // fails, the tag's field keeps its value.
    char16_t text[kId3TextUnits];
    switch (field) {
    case Field::kTitle: Id3DecodeText(data, size, tag->title, kId3TextUnits); break;
    case Field::kAlbum: Id3DecodeText(data, size, tag->album, kId3TextUnits); break;
    case Field::kArtist: Id3DecodeText(data, size, tag->artist, kId3TextUnits); break;
    case Field::kGenre:
        if (Id3DecodeText(data, size, text, kId3TextUnits))
            Id3ResolveGenre(text, tag->genre, kId3TextUnits);
        break;
    case Field::kTrack:
        if (Id3DecodeText(data, size, text, kId3TextUnits)) {
            // A track may be written as "7/12", number and total; stopping at the slash gives 7.
            int32_t end = 0;
            while (text[end] != 0 && text[end] != u'/')
                ++end;
            tag->track = UnitsToInt(text, end);
        }
        break;
    case Field::kYear:
    case Field::kDate:
        // A date starts with its year, so four units are enough: "20040517" gives 2004. Shorter
        // text is bounded by its own length.
        if (Id3DecodeText(data, size, text, kId3TextUnits))
            tag->year = UnitsToInt(text, field == Field::kDate ? std::min(4, UnitLength(text)) : UnitLength(text));
        break;
    case Field::kNone: break;
    }
}

// The frame walk shared by both layouts: headerSize 6 (2.2) or 10 (2.3, 2.4).
bool ReadTag(const uint8_t* data, int32_t length, Id3TagInfo* tag, int32_t headerSize, int32_t minimum, bool v22)
{
    // The minimum is the 10-byte tag header and one frame header, so the size bytes read below are
    // within the buffer and length - 10 is positive.
    if (!data || !tag || length < minimum)
        return false;
    uint32_t tagSize = 0;
    // The tag size has seven bits per byte, highest first: 00 00 02 01 is 2 * 128 + 1 = 257. The
    // top bits are masked off.
    for (int k = 6; k < 10; ++k)
        tagSize = (tagSize << 7) | (data[k] & 0x7Fu);
    // A tag may claim more than the buffer holds; the smaller of the two bounds the walk.
    int64_t remaining = std::min<int64_t>(tagSize, length - 10);
    int64_t position = 10;
    // A frame needs its header and at least one byte of content; a shorter remainder is not looked
    // at.
    const int32_t walkMinimum = headerSize + 1;
    while (remaining >= walkMinimum) {
        const uint8_t* header = data + position;
        uint32_t size = 0;
        if (v22)
            size = (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5];
        else
            size = ((uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) | header[7]) & 0x7FFFFFFFu;
        // The whole frame, header included, must lie inside the tag's bytes.
        if (size == 0 || static_cast<int64_t>(size) + headerSize > remaining)
            break;
        // Five zeroed bytes leave a terminator behind an id of three or four letters, which the
        // strcmp in the frame functions relies on.
        char id[5] = {};
        std::memcpy(id, header, v22 ? 3 : 4);
        if (v22)
            Id3ReadFrameV22(id, header + headerSize, static_cast<int32_t>(size), tag);
        else
            Id3ReadFrameV23(id, header + headerSize, static_cast<int32_t>(size), tag);
        // Steps over header and content together: a 2.2 frame of size 5 moves the walk on by 11.
        // The check above keeps remaining from going below zero.
        position += headerSize + size;
        remaining -= headerSize + size;
    }
    return true;
}

}  // namespace

bool Id3ReadTag(const uint8_t* data, int32_t length, Id3TagInfo* tag)
{
    // The length test comes before the signature is compared. On failure here the caller's tag is
    // left untouched.
    if (!data || !tag || length < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] >= 5)
        return false;
    // Fields without a frame thus end up empty or 0. Id3TagInfo must stay plain data for this to
    // be valid. The two layout functions do not clear it when called directly.
    std::memset(tag, 0, sizeof *tag);
    return data[3] >= 3 ? Id3ReadTagV23(data, length, tag) : Id3ReadTagV22(data, length, tag);
}

bool Id3ReadTagV22(const uint8_t* data, int32_t length, Id3TagInfo* tag)
{
    // Frame headers are 6 bytes: three letters and a three-byte size; 16 is 10 + 6.
    return ReadTag(data, length, tag, 6, 16, true);
}

bool Id3ReadTagV23(const uint8_t* data, int32_t length, Id3TagInfo* tag)
{
    // Frame headers are 10 bytes: four letters, a four-byte size and two bytes that are not looked
    // at; 20 is 10 + 10.
    return ReadTag(data, length, tag, 10, 20, false);
}

void Id3ReadFrameV22(const char* id, const uint8_t* data, int32_t size, Id3TagInfo* tag)
{
    static constexpr struct {
        const char* id;
        Field field;
    } kFrames[] = {{"TT2", Field::kTitle}, {"TAL", Field::kAlbum}, {"TP1", Field::kArtist},
                   {"TCO", Field::kGenre}, {"TRK", Field::kTrack}, {"TYE", Field::kYear}};
    for (const auto& frame : kFrames) {
        if (std::strcmp(id, frame.id) == 0)
            ReadField(frame.field, data, size, tag);
    }
}

void Id3ReadFrameV23(const char* id, const uint8_t* data, int32_t size, Id3TagInfo* tag)
{
    // TYER and TDRC both fill the year, so when a tag has both, the later one in the tag decides.
    static constexpr struct {
        const char* id;
        Field field;
    } kFrames[] = {{"TIT2", Field::kTitle}, {"TALB", Field::kAlbum}, {"TPE1", Field::kArtist},
                   {"TCON", Field::kGenre}, {"TRCK", Field::kTrack}, {"TYER", Field::kYear},
                   {"TDRC", Field::kDate}};
    for (const auto& frame : kFrames) {
        if (std::strcmp(id, frame.id) == 0)
            ReadField(frame.field, data, size, tag);
    }
}

// The first byte names the encoding and the text follows. Each successful path ends the output
// with a zero unit; each failure leaves the output as it was.
bool Id3DecodeText(const uint8_t* data, int32_t length, char16_t* output, int32_t capacity)
{
    if (!data || length < 1 || !output || capacity <= 0)
        return false;
    const uint8_t encoding = data[0];
    // In bytes, with one unit kept for the terminator: capacity 4 allows 6 bytes, which are 3
    // units.
    const int32_t maxBytes = (capacity - 1) * 2;
    if (encoding == 0) {
        // ISO-8859-1, as the frame declares: each byte is one unit.
        int32_t n = 0;
        for (int32_t i = 1; i < length && data[i] != 0 && n < capacity - 1; ++i)
            output[n++] = data[i];
        output[n] = 0;
        return true;
    }
    // A signature needs two bytes after the encoding byte.
    if (length >= 3 && data[1] == 0xFF && data[2] == 0xFE) {
        CopyUtf16(data + 3, std::min(length - 3, maxBytes), false, output);
        return true;
    }
    if (length >= 3 && data[1] == 0xFE && data[2] == 0xFF) {
        CopyUtf16(data + 3, std::min(length - 3, maxBytes), true, output);
        return true;
    }
    // Encoding 2 is UTF-16 without a signature, high byte first.
    if (encoding == 2) {
        CopyUtf16(data + 1, std::min(length - 1, maxBytes), true, output);
        return true;
    }
    if (encoding == 3) {
        // The frame need not end in a zero byte, so the text is copied and given one before
        // conversion.
        std::vector<char> text(data + 1, data + length);
        text.push_back(0);
        Utf8ToWide(text.data(), output, capacity);
        return true;
    }
    return false;
}

// Turns a bracketed number into a name from the table: "(17)" gives "Rock", and text behind the
// bracket is ignored then. Text without a bracketed start, such as "Rock" or a bare "17", is
// copied as it is.
bool Id3ResolveGenre(const char16_t* text, char16_t* output, int32_t capacity)
{
    if (!output || capacity <= 0)
        return true;
    if (!text) {
        output[0] = 0;
        return true;
    }
    const int32_t length = UnitLength(text);
    int32_t close = -1;
    if (length > 0 && text[0] == u'(') {
        for (int32_t i = 1; i < length; ++i) {
            if (text[i] == u')') {
                close = i;
                break;
            }
        }
    }
    if (close < 0) {
        CopyUnits(output, capacity, text, length);
        return true;
    }
    // At least one unit must stand between the brackets.
    bool digits = close > 1;
    uint32_t n = 0;
    for (int32_t i = 1; i < close && digits; ++i) {
        digits = text[i] >= u'0' && text[i] <= u'9';
        // For a unit that is no digit this adds a meaningless value, but digits is false by then
        // and n is not used.
        n = n * 10u + static_cast<uint32_t>(text[i] - u'0');
    }
    if (digits && n < std::size(kGenres)) {
        const char* name = kGenres[n];
        int32_t k = 0;
        for (; name[k] != 0 && k < capacity - 1; ++k)
            output[k] = static_cast<char16_t>(name[k]);
        output[k] = 0;
        return true;
    }
    CopyUnits(output, capacity, text, close);
    return true;
}
