"""netpackfile: a netpackage file, as a server sends it or as "autoN.gz" beside the program.

Layout (little-endian): u16 format, u32 id, u32 version, u8 name length, name, u16 extra (only
when format >= 1), then the package blob.

Entry fields: "format" (default 1), "id" (needed), "version", "pkgname" (the package name,
Latin-1, at most 255 bytes; "name" is the file written), "extra" (default 0; left out for
format 0), "body" (a member built through ctx.build, type "netpack" by default), "truncate"
(keep only this many bytes). The id and version take any 32-bit value (-1 is 0xFFFFFFFF),
the format and extra -32768..65535.
"""
import struct

from pkglib.fields import ANY32, TRUNCATE, Int, Member, Text

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"format": Int(-0x8000, 0xFFFF), "id": ANY32, "version": ANY32,
          "pkgname": Text(latin1=True, max_bytes=255, what="a package name"), "extra": Int(-0x8000, 0xFFFF),
          "body": Member("netpack"), "truncate": TRUNCATE}
REQUIRED = ("id",)


def build(entry, ctx):
    fmt = entry.get("format", 1)
    name = entry.get("pkgname", "").encode("latin-1")
    out = struct.pack("<HII", fmt & 0xFFFF, entry["id"] & 0xFFFFFFFF, entry.get("version", 0) & 0xFFFFFFFF)
    out += struct.pack("<B", len(name)) + name
    if fmt >= 1:
        out += struct.pack("<H", entry.get("extra", 0) & 0xFFFF)
    body = entry.get("body", {"files": []})
    out += ctx.build(dict(body, type=body.get("type", "netpack")), at=("body",))
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return out
