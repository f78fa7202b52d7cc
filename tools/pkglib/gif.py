"""gif: a GIF file from readable pixels (palette indexes; see pixels.py for "grid" / "pattern").

Fields:
  "version"        "89a" (default), "87a" or any three characters
  "globalPalette"  [[r, g, b], ...], at most 256 colours; absent: no global colour table
  "screen"         [width, height] of the logical screen (default: the first frame's size)
  "frames"         a list of frames, each with its own pixels and optional "left", "top",
                   "localPalette", "interlaced" (the flag only); absent: the entry itself is the
                   one frame
  "minCodeSize"    LZW minimum code size, 1..11 and enough bits for the indexes (default: the
                   fewest that are, at least 2)
  "codeSizeByte"   the minimum code size byte to write (the data is still coded with the real one)
  "deferClear"     true: when the code table is full keep coding with 12-bit codes and no clear
  "clearAtStart"   false: no clear code before the data (default true)
  "extensions"     written before the first frame: {"label": 249, "hex": "..."} for a graphic
                   control block (one block with its size), or {"label": 254, "text": "...",
                   "subBlock": N} for sub-blocks of at most N bytes (1..255, default 255)
  "subBlockSize"   image data sub-block size, 1..255 (default 255)
  "extraIndexes"   indexes coded after the frame's pixels (data for rows past the last one)
  "noEndCode"      true: the data ends without the end-of-information code
  "noTrailer"      true: no trailer byte
  "noImage"        true: no image descriptor at all (the entry still gives the screen size)
  "truncate"       keep only this many bytes
"""
import struct

from pkglib import pixels as pixlib
from pkglib.fields import (FLAG, HEX, RGB, TRUNCATE, U8, U16, Int, ListOf, Record, Refused, Text, Tuple,
                           hex_bytes)

PALETTE = ListOf(RGB, 0, 256)
FRAME = Record(dict(pixlib.PIXEL_FIELDS, left=U16, top=U16, localPalette=PALETTE, interlaced=FLAG), what="a frame")
EXTENSION = Record({"label": U8, "hex": HEX, "text": Text(latin1=True), "subBlock": Int(1, 255)},
                   required=("label",), what='an extension {"label", "hex" or "text"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = dict(pixlib.PIXEL_FIELDS, **{
    "version": Text(latin1=True),
    "globalPalette": PALETTE,
    "screen": Tuple(("width", U16), ("height", U16)),
    "frames": ListOf(FRAME),
    "minCodeSize": Int(1, 11),
    "codeSizeByte": U8,
    "deferClear": FLAG,
    "clearAtStart": FLAG,
    "extensions": ListOf(EXTENSION),
    "subBlockSize": Int(1, 255),
    "extraIndexes": ListOf(U8),
    "noEndCode": FLAG,
    "noTrailer": FLAG,
    "noImage": FLAG,
    "truncate": TRUNCATE,
})


def lzw_encode(indexes, min_code_size, defer_clear=False, clear_at_start=True, end_code=True):
    """Codes as a list of (code, width) pairs."""
    clear = 1 << min_code_size
    end = clear + 1
    codes = []
    width = min_code_size + 1

    def reset():
        return {bytes([i]): i for i in range(min(clear, 256))}, clear + 2, min_code_size + 1

    table, next_code, width = reset()
    if clear_at_start:
        codes.append((clear, width))
    w = b""
    for value in indexes:
        wk = w + bytes([value])
        if wk in table:
            w = wk
            continue
        codes.append((table[w], width))
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        elif not defer_clear:
            codes.append((clear, width))
            table, next_code, width = reset()
        w = bytes([value])
    if w:
        codes.append((table[w], width))
        if next_code < 4096:
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
    if end_code:
        codes.append((end, width))
    return codes


def pack_codes(codes):
    out = bytearray()
    acc = 0
    bits = 0
    for code, width in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data, size=255):
    out = bytearray()
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out.append(len(piece))
        out += piece
    out.append(0)
    return bytes(out)


def _table(colors):
    n = 2
    while n < len(colors):
        n *= 2
    colors = list(colors) + [[0, 0, 0]] * (n - len(colors))
    size_bits = n.bit_length() - 2
    return b"".join(bytes(c) for c in colors), size_bits


def _frame_indexes(frame, path):
    try:
        width, height, rows = pixlib.pixel_rows(frame, 1, 255)
    except Refused as e:
        raise e.at(*path) from None
    return width, height, [px[0] for row in rows for px in row]


def build(entry, ctx):
    frames = entry.get("frames") or [entry]
    paths = [("frames", n) for n in range(len(frames))] if entry.get("frames") else [()]
    first_w, first_h, _ = _frame_indexes(frames[0], paths[0])
    screen = entry.get("screen", [first_w, first_h])
    out = bytearray(b"GIF" + entry.get("version", "89a").encode("latin-1")[:3])
    flags = 0
    table = b""
    if "globalPalette" in entry:
        table, size_bits = _table(entry["globalPalette"])
        flags = 0x80 | size_bits
    out += struct.pack("<HHBBB", screen[0], screen[1], flags, 0, 0)
    out += table
    for n, ext in enumerate(entry.get("extensions", [])):
        label = ext["label"]
        out += bytes([0x21, label])
        if "hex" in ext:
            data = hex_bytes(ext["hex"])
        else:
            data = ext.get("text", "").encode("latin-1")
        if label == 0xF9:
            if len(data) > 255:
                raise Refused(f"{len(data)} bytes; a graphic control block holds at most 255", ("extensions", n))
            out += bytes([len(data)]) + data + b"\x00"
        else:
            out += sub_blocks(data, ext.get("subBlock", 255))
    for frame, path in ([] if entry.get("noImage") else zip(frames, paths)):
        width, height, indexes = _frame_indexes(frame, path)
        fflags = 0
        local = b""
        if "localPalette" in frame:
            local, size_bits = _table(frame["localPalette"])
            fflags = 0x80 | size_bits
        if frame.get("interlaced"):
            fflags |= 0x40
        out += b"\x2C" + struct.pack("<HHHHB", frame.get("left", 0), frame.get("top", 0), width, height, fflags)
        out += local
        indexes = indexes + entry.get("extraIndexes", [])
        biggest = max(indexes) if indexes else 0
        min_code = entry.get("minCodeSize", max(2, biggest.bit_length()))
        if biggest >= 1 << min_code:
            raise Refused(f"{min_code} codes only the indexes 0..{(1 << min_code) - 1}, and the picture uses "
                          f"{biggest}", ("minCodeSize",))
        codes = lzw_encode(indexes, min_code, bool(entry.get("deferClear", False)),
                           bool(entry.get("clearAtStart", True)), not entry.get("noEndCode", False))
        out.append(entry.get("codeSizeByte", min_code))
        out += sub_blocks(pack_codes(codes), entry.get("subBlockSize", 255))
    if not entry.get("noTrailer", False):
        out.append(0x3B)
    data = bytes(out)
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data
