#pragma once

// Small text codecs: UTF-8 <-> UTF-16, Base64 (RFC 4648 alphabet, "=" fill, no line breaks),
// HTML character references in UTF-16 text, and the media type of a file name. None fails:
// malformed input still gives a result. The engine-text <-> UTF-8 conversions are
// CString8::AssignUtf8 / MakeUtf8 / DecodeUtf8.

#include <cstdint>

#include "core/string16.h"
#include "core/string8.h"

// Appends the UTF-8 form of n units (surrogate pairs as four bytes, a lone surrogate as its
// three-byte form).
void AppendUtf16AsUtf8(CString8& out, const char16_t* units, int32_t n);
// Appends the units of n UTF-8 bytes. A byte that does not start a well-formed sequence
// (stray continuation, overlong form, truncated sequence) yields one unit of its own value,
// as if the text were Latin-1.
void AppendUtf8AsUtf16(CString16& out, const char* bytes, int32_t n);
// The byte of UTF-8 text where character `index` of its DecodeUtf8 form starts; the text's
// length for an index at or past the end.
int32_t Utf8ByteOfCharacter(const CString8& utf8, int32_t index);

extern const char kBase64Alphabet[65];

// The value 0 to 63 of ch in alphabet (64 characters), or -1.
int Base64IndexOf(char ch, const char* alphabet);
// Every byte of input (its length, zero bytes included) as Base64 text.
CString8 Base64Encode(const CString8& input);
// Decodes up to the first "=" or character outside the alphabet; the result holds every
// decoded byte, zero bytes included.
CString8 Base64Decode(const CString8& text);

// Replaces "&name;" and "&#n;" / "&#xh;" references by their unit; unknown or malformed
// references are removed with everything up to their ";".
CString16 DecodeHtmlEntities(const CString16& text);

enum MediaType : int {
    kMediaNone = -1,
    kMediaMidi = 2,
    kMediaMp3 = 3,
    kMediaPng = 4,
    kMediaJpeg = 5,
    kMediaGif = 6,
    kMediaBmp = 9,
};

// By the extension after the last ".", in any case: png 4, jpeg/jpg 5, gif 6, bmp 9, mid 2,
// mp3 3; anything else -1.
int MediaTypeFromExtension(const CString8& fileName);
