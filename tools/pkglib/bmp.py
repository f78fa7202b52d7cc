"""bmp: an uncompressed Windows bitmap from readable pixels (palette indexes for 8 bits; see
pixels.py for "grid" / "pattern"). Rows are written bottom row first, padded to 4 bytes.

Fields:
  "palette"       [[r, g, b], ...], written as blue, green, red, 0
  "clrUsed"       biClrUsed (default: the palette's length)
  "clrImportant"  biClrImportant (default 0)
  "bitCount"      biBitCount (default 8); 24 writes the samples of "grid"/"pattern" as
                  blue, green, red; other counts write 8-bit rows under that header
  "gap"           bytes of zeros between the palette and the pixel data, 0..65535 (default 0)
  "padByte"       value of the row padding bytes (default 0)
  "sizeImage"     biSizeImage (default 0)
  "height"        with "grid": a biHeight to write instead of the grid's height (-32768..65535)
  "truncate"      keep only this many bytes
"""
import struct

from pkglib import pixels as pixlib
from pkglib.fields import RGB, TRUNCATE, U8, U16, U32, Int, ListOf

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = dict(pixlib.PIXEL_FIELDS, **{
    "palette": ListOf(RGB),
    "clrUsed": U32,
    "clrImportant": U32,
    "bitCount": U16,
    "gap": Int(0, 0xFFFF, " bytes"),
    "padByte": U8,
    "sizeImage": U32,
    "height": Int(-0x8000, 0xFFFF),
    "truncate": TRUNCATE,
})


def build(entry, ctx):
    bit_count = entry.get("bitCount", 8)
    channels = 3 if bit_count == 24 else 1
    width, height, rows = pixlib.pixel_rows(entry, channels, 255)
    palette = entry.get("palette", [])
    clr_used = entry.get("clrUsed", len(palette))
    clr_important = entry.get("clrImportant", 0)
    gap = entry.get("gap", 0)
    pad_byte = entry.get("padByte", 0)
    bytes_per_pixel = 3 if bit_count == 24 else 1
    pitch = (width * bytes_per_pixel + 3) & ~3

    pixel_data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for px in row:
            line += bytes(reversed(px)) if bit_count == 24 else bytes([px[0]])
        line += bytes([pad_byte]) * (pitch - len(line))
        pixel_data += line

    pal = b"".join(bytes([c[2], c[1], c[0], 0]) for c in palette)
    offset = 14 + 40 + len(pal) + gap
    header_height = entry["height"] if "grid" in entry and "height" in entry else height
    info = struct.pack("<IiiHHIIiiII", 40, width, header_height, 1, bit_count, 0,
                       entry.get("sizeImage", 0), 2835, 2835, clr_used, clr_important)
    file_header = b"BM" + struct.pack("<IHHI", offset + len(pixel_data), 0, 0, offset)
    data = file_header + info + pal + bytes(gap) + bytes(pixel_data)
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data
