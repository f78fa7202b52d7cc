"""netpackindex: the netpackage index ("applist", kept as a named blob in a record store).

Layout (little-endian): u32 format (0), u32 count, then per package {u16 name length, name,
u32 id, u32 version, u32 extra (-1: none)} in installation order.

Entry fields: "entries" (each {"name", "id" (needed), "version", "extra" (default -1)}),
"format" (default 0), "count" (written instead of the true count), "truncate". The numbers take
any 32-bit value (-1 is 0xFFFFFFFF).
"""
import struct

from pkglib.fields import ANY32, TRUNCATE, ListOf, Record, Text

PACKAGE = Record({"name": Text(latin1=True, max_bytes=0xFFFF, what="a package name"), "id": ANY32, "version": ANY32,
                  "extra": ANY32}, required=("id",), what='a package {"name", "id", "version", "extra"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"entries": ListOf(PACKAGE), "format": ANY32, "count": ANY32, "truncate": TRUNCATE}


def build(entry, ctx):
    items = entry.get("entries", [])
    out = struct.pack("<II", entry.get("format", 0) & 0xFFFFFFFF, entry.get("count", len(items)) & 0xFFFFFFFF)
    for item in items:
        name = item.get("name", "").encode("latin-1")
        out += struct.pack("<H", len(name)) + name
        out += struct.pack("<III", item["id"] & 0xFFFFFFFF, item.get("version", 0) & 0xFFFFFFFF,
                           item.get("extra", -1) & 0xFFFFFFFF)
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return out
