"""png: a PNG file from readable pixels (see pixels.py for "grid" / "pattern").

Fields:
  "colorType"   0, 2, 3, 4 or 6 (default 2); another byte is written as given, one sample a pixel
  "bitDepth"    1, 2, 4, 8 or 16 (default 8); each sample 0..2^bitDepth - 1
  "filter"      0-4 for every row, "cycle" (row y uses y % 5), or a list used row by row; a
                filter type 5..255 is written as given over unfiltered bytes
  "idatSplit"   bytes per IDAT chunk, at least 1 (default: one chunk); "idatSizes": explicit
                list of sizes
  "level"       zlib level, -1..9 (default 6)
  "palette"     [[r, g, b], ...] for colour type 3
  "trns"        list of tRNS bytes (alpha per palette entry), or "trnsHex"
  "interlace"   the IHDR interlace byte (the data is written non-interlaced whatever it says)
  "ancillary"   [{"type": "tEXt", "text": "..."} or {"type": "gAMA", "hex": "..."}], written
                before the first IDAT; "ancillaryAfter": the same behind the last IDAT
  "badCrc"      true: every CRC is wrong
  "trailing"    hex bytes appended after IEND
  "truncate"    keep only this many bytes
  "omitIend"    true: no IEND chunk
  "ihdrLength"  write the IHDR with this length, 0..65535 (the data is cut or zero-padded)
  "firstChunk"  a chunk type (at most four characters) written before IHDR (with empty data)
  "ihdrHeight"  the height written in IHDR (default: the rows' height)
"""
import struct
import zlib

from pkglib import pixels as pixlib
from pkglib.fields import (FLAG, HEX, RGB, TRUNCATE, U8, U32, Either, Int, ListOf, OneOf, Record, Text,
                           hex_bytes)

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
CHUNK = Record({"type": Text(latin1=True, max_bytes=4, what="a chunk type"), "hex": HEX, "text": Text(latin1=True)},
               required=("type",), what='a chunk {"type", "hex" or "text"}')
FILTER = Int(0, 255)
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = dict(pixlib.PIXEL_FIELDS, **{
    "colorType": U8,
    "bitDepth": OneOf(1, 2, 4, 8, 16),
    "trns": ListOf(U8),
    "trnsHex": HEX,
    "filter": Either(FILTER, OneOf("cycle"), ListOf(FILTER, 1)),
    "idatSplit": Int(1, 0xFFFFFFFF),
    "idatSizes": ListOf(U32),
    "level": Int(-1, 9),
    "palette": ListOf(RGB),
    "interlace": U8,
    "ancillary": ListOf(CHUNK),
    "ancillaryAfter": ListOf(CHUNK),
    "badCrc": FLAG,
    "trailing": HEX,
    "omitIend": FLAG,
    "ihdrLength": Int(0, 0xFFFF),
    "firstChunk": Text(latin1=True, max_bytes=4, what="a chunk type"),
    "ihdrHeight": U32,
    "truncate": TRUNCATE,
})


def chunk(kind, data, bad_crc=False):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if bad_crc:
        crc ^= 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack_row(samples, bit_depth):
    """One row of samples (flat list) as bytes at the bit depth."""
    if bit_depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if bit_depth == 8:
        return bytes(samples)
    out = bytearray()
    per_byte = 8 // bit_depth
    for i in range(0, len(samples), per_byte):
        byte = 0
        group = samples[i:i + per_byte]
        for k, s in enumerate(group):
            byte |= (s & ((1 << bit_depth) - 1)) << (8 - bit_depth * (k + 1))
        out.append(byte)
    return bytes(out)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def filter_row(kind, row, prev, step):
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - step] if i >= step else 0
        b = prev[i] if prev is not None else 0
        c = prev[i - step] if (prev is not None and i >= step) else 0
        if kind == 0:
            pred = 0
        elif kind == 1:
            pred = a
        elif kind == 2:
            pred = b
        elif kind == 3:
            pred = (a + b) // 2
        elif kind == 4:
            pred = _paeth(a, b, c)
        else:
            pred = 0  # unknown filter types are written as given
        out[i] = (x - pred) & 0xFF
    return bytes([kind]) + bytes(out)


def flat_data(width, height, bit_depth, samples, level):
    """The compressed scan lines of a picture whose every pixel is `samples`, filter 0: made
    row by row, so that a picture of 8192 x 8192 never exists whole."""
    row = b"\x00" + pack_row(list(samples) * width, bit_depth)
    stream = zlib.compressobj(level)
    data = bytearray()
    for _ in range(height):
        data += stream.compress(row)
    return bytes(data + stream.flush())


def encode(width, height, color_type, bit_depth, rows, filters=0, split=None, sizes=None,
           level=6, palette=None, trns=None, interlace=0, ancillary=(), ancillary_after=(),
           bad_crc=False, trailing=b"", omit_iend=False, ihdr_length=13, first_chunk=None,
           ihdr_height=None, data=None):
    """rows[y] is a flat list of samples for the row; data, when given, is the compressed scan
    lines instead."""
    channels = CHANNELS.get(color_type, 1)
    step = max(1, channels * bit_depth // 8)
    if data is None:
        raw = bytearray()
        prev = None
        for y, samples in enumerate(rows):
            packed = pack_row(samples, bit_depth)
            if isinstance(filters, list):
                kind = filters[y % len(filters)]
            elif filters == "cycle":
                kind = y % 5
            else:
                kind = int(filters)
            raw += filter_row(kind, packed, prev, step)
            prev = packed
        data = zlib.compress(bytes(raw), level)

    out = bytearray(b"\x89PNG\r\n\x1a\n")
    if first_chunk:
        out += chunk(first_chunk.encode("latin-1"), b"", bad_crc)
    ihdr = struct.pack(">IIBBBBB", width, height if ihdr_height is None else ihdr_height, bit_depth, color_type, 0, 0, interlace)
    ihdr = (ihdr + bytes(max(0, ihdr_length - 13)))[:ihdr_length]
    out += chunk(b"IHDR", ihdr, bad_crc)
    for anc in ancillary:
        out += chunk(anc["type"].encode("latin-1"), _anc_data(anc), bad_crc)
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette), bad_crc)
    if trns is not None:
        out += chunk(b"tRNS", bytes(trns), bad_crc)
    pieces = []
    if sizes:
        pos = 0
        for n in sizes:
            pieces.append(data[pos:pos + n])
            pos += n
        if pos < len(data):
            pieces.append(data[pos:])
    elif split:
        pieces = [data[i:i + split] for i in range(0, len(data), split)]
    else:
        pieces = [data]
    for piece in pieces:
        out += chunk(b"IDAT", piece, bad_crc)
    for anc in ancillary_after:
        out += chunk(anc["type"].encode("latin-1"), _anc_data(anc), bad_crc)
    if not omit_iend:
        out += chunk(b"IEND", b"", bad_crc)
    out += trailing
    return bytes(out)


def _anc_data(anc):
    if "hex" in anc:
        return hex_bytes(anc["hex"])
    return anc.get("text", "").encode("latin-1")


def build(entry, ctx):
    color_type = entry.get("colorType", 2)
    bit_depth = entry.get("bitDepth", 8)
    channels = CHANNELS.get(color_type, 1)
    maxval = (1 << bit_depth) - 1
    data = None
    if entry.get("pattern") == "flat" and entry.get("filter", 0) == 0 and "grid" not in entry:
        width, height = pixlib.pattern_size(entry)
        samples = pixlib.flat_value(entry, channels, maxval)
        data = flat_data(width, height, bit_depth, samples, entry.get("level", 6))
        rows = []
    else:
        width, height, pix = pixlib.pixel_rows(entry, channels, maxval)
        rows = [[s for px in row for s in px] for row in pix]
    trns = entry.get("trns")
    if "trnsHex" in entry:
        trns = hex_bytes(entry["trnsHex"])
    data = encode(
        width, height, color_type, bit_depth, rows,
        filters=entry.get("filter", 0),
        split=entry.get("idatSplit"),
        sizes=entry.get("idatSizes"),
        level=entry.get("level", 6),
        palette=entry.get("palette"),
        trns=trns,
        interlace=entry.get("interlace", 0),
        ancillary=entry.get("ancillary", []),
        ancillary_after=entry.get("ancillaryAfter", []),
        bad_crc=bool(entry.get("badCrc", False)),
        trailing=hex_bytes(entry.get("trailing", "")),
        omit_iend=bool(entry.get("omitIend", False)),
        ihdr_length=entry.get("ihdrLength", 13),
        first_chunk=entry.get("firstChunk"),
        ihdr_height=entry.get("ihdrHeight"),
        data=data,
    )
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data
