// ID3v2 tags (2.2, 2.3 and 2.4) read from memory: the title, artist, album, genre, year and
// track that name a radio station when a stream starts with a tag.
#pragma once

#include <cstdint>

constexpr int32_t kId3TextUnits = 255;

struct Id3TagInfo {
    char16_t title[kId3TextUnits];
    char16_t artist[kId3TextUnits];
    char16_t album[kId3TextUnits];
    char16_t unused[kId3TextUnits];  // a field the record has always carried; nothing fills it
    char16_t genre[kId3TextUnits];
    int32_t year;
    int32_t track;
};
static_assert(sizeof(Id3TagInfo) == 2560);

// True when a tag was read into tag (which is cleared first). 2.4 frame sizes are plain
// big-endian words with the top bit cleared, as 2.3 writes them.
bool Id3ReadTag(const uint8_t* data, int32_t length, Id3TagInfo* tag);
bool Id3ReadTagV22(const uint8_t* data, int32_t length, Id3TagInfo* tag);
bool Id3ReadTagV23(const uint8_t* data, int32_t length, Id3TagInfo* tag);
void Id3ReadFrameV22(const char* id, const uint8_t* data, int32_t size, Id3TagInfo* tag);
void Id3ReadFrameV23(const char* id, const uint8_t* data, int32_t size, Id3TagInfo* tag);

// A text frame's data (from its encoding byte; length includes it) into at most capacity units
// with the terminator. False for an unknown encoding; nothing is then written.
bool Id3DecodeText(const uint8_t* data, int32_t length, char16_t* output, int32_t capacity);

// "(n)" with n in 0..147 becomes the genre's name; other "(..." texts are cut at the ")".
bool Id3ResolveGenre(const char16_t* text, char16_t* output, int32_t capacity);
