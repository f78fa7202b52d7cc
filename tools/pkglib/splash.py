"""splash: a splash file "%s.spl", pictures shown one after the other on a background colour.

Layout, little-endian: u16 (ignored by readers, written 0), u8 picture count N, then N pictures:
three bytes of background colour (red, green, blue), s32 image length L, L bytes of PNG.

Entry fields:
  "pictures": [{"color": [r, g, b], "image": ENTRY or null}, ...]; ENTRY is any image entry of the
      manifest (type "png" or "sheetpng"), built in place; null writes length 0 (no image).
"""
import struct


def build(entry, ctx):
    pictures = entry.get("pictures", [])
    if len(pictures) > 255:
        raise SystemExit("splash: at most 255 pictures")
    out = bytearray(struct.pack("<HB", 0, len(pictures)))
    for picture in pictures:
        color = picture.get("color", [0, 0, 0])
        out += bytes(int(c) & 255 for c in color)
        image = picture.get("image")
        data = ctx.build(image) if image else b""
        out += struct.pack("<i", len(data)) + data
    return bytes(out)
