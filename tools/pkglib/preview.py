"""preview: the preview screen's file "preview".

Fields:
  "version"   the unsigned 16-bit version (default 1)
  "images"    up to six png entries (or null; the rest null): previous, next, up, down, exit,
              link; each with an optional "length" written instead of its true length
  "entries"   [{"color": 0xRRGGBB or [r, g, b], "picture": png entry or null, "link": "...",
                "description": "...", "length": the entry's length written instead}, ...]
  "count"     the entry count written, 0..255 (default: the number of entries)
  "blockLength"  the picture block's length written (default: its real length)
  "truncate"  keep only this many bytes

The picture block is six {signed 32-bit length, PNG}; each entry is a signed 32-bit length of
the rest of it, three colour bytes, a picture, and the link and description lines, each ended
by a line feed.
"""
import struct

from pkglib.fields import S32, TRUNCATE, U8, U16, U32, ListOf, Record, Refused, Text
from pkglib.splash import COLOR, IMAGE, color_bytes, image_bytes

LINE = Text(latin1=True, what="a line of 8-bit characters")
ENTRY = Record({"color": COLOR, "picture": IMAGE, "link": LINE, "description": LINE, "length": S32},
               what='an entry {"color", "picture", "link", "description"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"images": ListOf(IMAGE, 0, 6), "entries": ListOf(ENTRY), "version": U16, "count": U8, "blockLength": U32,
          "truncate": TRUNCATE}


def line_bytes(text):
    return text.encode("latin-1") + b"\n"


def build(entry, ctx):
    images = list(entry.get("images", []))
    images += [None] * (6 - len(images))
    block = b"".join(image_bytes(image, ctx, ("images", n)) for n, image in enumerate(images))
    entries = entry.get("entries", [])
    if len(entries) > 255 and "count" not in entry:
        raise Refused(f"{len(entries)} entries; a preview file holds at most 255", ("entries",))
    out = bytearray(struct.pack("<HB", entry.get("version", 1), entry.get("count", len(entries))))
    out += struct.pack("<I", entry.get("blockLength", len(block)))
    out += block
    for n, e in enumerate(entries):
        body = color_bytes(e.get("color", 0)) + image_bytes(e.get("picture"), ctx, ("entries", n, "picture"))
        body += line_bytes(e.get("link", "")) + line_bytes(e.get("description", ""))
        out += struct.pack("<i", e.get("length", len(body))) + body
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
