"""splash: a ".spl" file of pictures on background colours.

Fields:
  "pictures"  [{"color": 0xRRGGBB or [r, g, b], "image": an image entry (type "png" by default,
              or "sheetpng"), built in place, or absent/null for none}, ...]; an image's
              "length" is written instead of its true length
  "count"     the picture count written, 0..255 (default: the number of pictures)
  "header"    the leading unsigned 16-bit value (ignored by the reader; default 0)
  "truncate"  keep only this many bytes

Each picture is three colour bytes (red first), a signed 32-bit length and the PNG bytes.
"""
import struct

from pkglib.fields import NULL, RGB, S32, TRUNCATE, U8, U16, Either, Int, ListOf, Member, Record, Refused

COLOR = Either(Int(0, 0xFFFFFF), RGB)
# The fields of a picture that the file reads itself, with what each takes.
IMAGE_FIELDS = {"length": S32}
IMAGE = Either(Member("png", IMAGE_FIELDS), NULL)
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"pictures": ListOf(Record({"color": COLOR, "image": IMAGE}, what='a picture {"color", "image"}')),
          "count": U8, "header": U16, "truncate": TRUNCATE}


def color_bytes(value):
    if isinstance(value, list):
        return bytes(value)
    return bytes([value >> 16, (value >> 8) & 0xFF, value & 0xFF])


def image_bytes(image, ctx, path):
    """A signed 32-bit length and the image; a null image is length 0. "length" overrides."""
    if image is None:
        return struct.pack("<i", 0)
    data = ctx.build(dict(image, type=image.get("type", "png")), IMAGE_FIELDS, path)
    return struct.pack("<i", image.get("length", len(data))) + data


def build(entry, ctx):
    pictures = entry.get("pictures", [])
    if len(pictures) > 255 and "count" not in entry:
        raise Refused(f"{len(pictures)} pictures; a splash file holds at most 255", ("pictures",))
    out = bytearray(struct.pack("<HB", entry.get("header", 0), entry.get("count", len(pictures))))
    for n, picture in enumerate(pictures):
        out += color_bytes(picture.get("color", 0))
        out += image_bytes(picture.get("image"), ctx, ("pictures", n, "image"))
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
