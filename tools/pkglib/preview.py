"""preview: the preview screen's file "preview".

Fields:
  "version"   the unsigned 16-bit version (default 1)
  "images"    six png entries (or null): previous, next, up, down, exit, link
  "entries"   [{"color": 0xRRGGBB, "picture": png entry or null, "link": "...",
                "description": "..."}, ...]
  "count"     the entry count written (default: the number of entries)
  "blockLength"  the picture block's length written (default: its real length)
  "truncate"  keep only this many bytes

The picture block is six {signed 32-bit length, PNG}; each entry is a signed 32-bit length of
the rest of it, three colour bytes, a picture, and the link and description lines, each ended
by a line feed.
"""
import struct

from pkglib.splash import color_bytes, image_bytes


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"images", "entries", "version", "count", "blockLength", "truncate"})


def line_bytes(text):
    return text.encode("latin-1") + b"\n"


def build(entry, ctx):
    images = list(entry.get("images", []))
    images += [None] * (6 - len(images))
    block = b"".join(image_bytes(image, ctx) for image in images[:6])
    entries = entry.get("entries", [])
    out = bytearray(struct.pack("<HB", int(entry.get("version", 1)), int(entry.get("count", len(entries)))))
    out += struct.pack("<I", int(entry.get("blockLength", len(block))))
    out += block
    for e in entries:
        body = color_bytes(e.get("color", 0)) + image_bytes(e.get("picture"), ctx)
        body += line_bytes(e.get("link", "")) + line_bytes(e.get("description", ""))
        out += struct.pack("<i", int(e.get("length", len(body)))) + body
    if "truncate" in entry:
        out = out[: int(entry["truncate"])]
    return bytes(out)
