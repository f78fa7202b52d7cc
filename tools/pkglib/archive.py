"""archive: the resource archive "res.bar".

Layout (integers unsigned 32-bit little-endian): the entry count N; N directory entries, each a
1-byte name length L, L name bytes (Latin-1), the data offset counted from the end of the
directory, the entry's size as readers see it (the inflated length for a compressed entry) and a
compressed flag (0 raw, else compressed); then the entries' data. The end of the directory is
D = 4 + sum(1 + L) + 12 N and an entry's data starts at D + its offset.

Entry fields:
  "entries": a list of members. Each member is a manifest entry built through ctx.build (type
      "raw" by default; its "name" is the stored name, kept as written, at most 255 bytes) with:
      "compression": "stored" (default), "zlib" or "gzip";
      "gap": zero bytes placed before this member's data, 0..65535 (default 0);
      "size", "offset", "flag": values written into the directory instead of the true ones
          (for damaged archives in tests), any 32-bit value (-1 is 0xFFFFFFFF);
      "trailing": hex bytes appended after this member's compressed data.
  "count": the entry count written instead of the true one, any 32-bit value.
  "truncate": keep only this many bytes of the result.
"""
import gzip
import struct
import zlib

from pkglib.fields import ANY32, HEX, TRUNCATE, Int, ListOf, Member, OneOf, Text, FileName, hex_bytes

COMPRESSIONS = ("stored", "zlib", "gzip")
# The fields of a member that the archive reads itself, with what each takes.
MEMBER_FIELDS = {"name": FileName(latin1=True, max_bytes=255, what="a stored name"), "compression": OneOf(*COMPRESSIONS),
                 "gap": Int(0, 0xFFFF, " bytes"), "trailing": HEX, "offset": ANY32, "size": ANY32, "flag": ANY32}
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"entries": ListOf(Member("raw", MEMBER_FIELDS)), "count": ANY32, "truncate": TRUNCATE}


def compress(data, how):
    if how == "zlib":
        return zlib.compress(data, 9)
    if how == "gzip":
        return gzip.compress(data, compresslevel=9, mtime=0)
    return data


def build(entry, ctx):
    members = entry.get("entries", [])
    directory = bytearray()
    area = bytearray()
    for n, member in enumerate(members):
        encoded = member.get("name", "").encode("latin-1")
        how = member.get("compression", "stored")
        data = ctx.build(dict(member, type=member.get("type", "raw")), MEMBER_FIELDS, ("entries", n))
        area += bytes(member.get("gap", 0))
        offset = len(area)
        area += compress(data, how)
        area += hex_bytes(member.get("trailing", ""))
        directory += bytes([len(encoded)]) + encoded
        directory += struct.pack("<III",
                                 member.get("offset", offset) & 0xFFFFFFFF,
                                 member.get("size", len(data)) & 0xFFFFFFFF,
                                 member.get("flag", 0 if how == "stored" else 1) & 0xFFFFFFFF)
    out = struct.pack("<I", entry.get("count", len(members)) & 0xFFFFFFFF) + directory + area
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return out
