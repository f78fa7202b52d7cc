"""splash: a ".spl" file of pictures on background colours.

Fields:
  "pictures"  [{"color": 0xRRGGBB or [r, g, b], "image": an image entry (type "png" by default,
              or "sheetpng"), built in place, or absent/null for none}, ...]
  "count"     the picture count written (default: the number of pictures)
  "header"    the leading unsigned 16-bit value (ignored by the reader; default 0)
  "truncate"  keep only this many bytes

Each picture is three colour bytes (red first), a signed 32-bit length and the PNG bytes.
"""
import struct


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"pictures", "count", "header", "truncate"})


def color_bytes(value):
    if isinstance(value, (list, tuple)):
        return bytes(int(c) & 255 for c in value)
    value = int(value) & 0xFFFFFF
    return bytes([value >> 16, (value >> 8) & 0xFF, value & 0xFF])


def image_bytes(image, ctx):
    """A signed 32-bit length and the image; a null image is length 0. "length" overrides."""
    if image is None:
        return struct.pack("<i", 0)
    data = ctx.build(dict(image, type=image.get("type", "png")), ("length",))
    length = int(image.get("length", len(data)))
    return struct.pack("<i", length) + data


def build(entry, ctx):
    pictures = entry.get("pictures", [])
    out = bytearray(struct.pack("<HB", int(entry.get("header", 0)), int(entry.get("count", len(pictures)))))
    for picture in pictures:
        out += color_bytes(picture.get("color", 0))
        out += image_bytes(picture.get("image"), ctx)
    if "truncate" in entry:
        out = out[: int(entry["truncate"])]
    return bytes(out)
