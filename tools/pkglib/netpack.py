"""netpack: the package blob of a netpackage (kept as "app_N" in a record store, or the body of a
package file).

Layout (little-endian): u16 file count, one record per file {u8 name length, name, u32 offset,
u32 size}, then the files' bytes. A file's data begins offset bytes after the end of its own
record. Data beginning 0x89 "PNG" is stored as it is; any other file as a gzip member (mtime 0,
so builds repeat).

Entry fields:
  "files": members built through ctx.build (type "raw" by default), each with a "name" (written
      lower-case unless "keep_case" is true), and optionally:
        "store": "gzip" or "raw" (default: raw for PNG data, gzip otherwise);
        "offset", "size": written instead of the true values (damaged packages in tests).
  "from": a manifest (relative to this one) whose files join "files", built beside it; "except"
      lists names of it to leave out.
  "count": the file count written instead of the true one.
  "truncate": keep only this many bytes of the result.
"""
import gzip
import struct

# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"files", "from", "except", "count", "truncate"})


PNG_MAGIC = b"\x89PNG"


def gzip_member(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def members(entry, ctx):
    """(ctx, member) pairs: the "from" manifest's files first, then "files"."""
    out = []
    if "from" in entry:
        skip = set(entry.get("except", []))
        out += [(c, m) for c, m in ctx.manifest_members(entry["from"]) if m["name"] not in skip]
    out += [(ctx, m) for m in entry.get("files", [])]
    return out


def build(entry, ctx):
    files = []
    for member_ctx, member in members(entry, ctx):
        data = member_ctx.build(member, ("keep_case", "store", "offset", "size"))
        store = member.get("store", "raw" if data[:4] == PNG_MAGIC else "gzip")
        if store == "gzip":
            data = gzip_member(data)
        name = member["name"] if member.get("keep_case") else member["name"].lower()
        files.append((name.encode("latin-1"), data, member))

    directory = sum(1 + len(name) + 8 for name, _, _ in files)
    out = bytearray(struct.pack("<H", entry.get("count", len(files)) & 0xFFFF))
    record_end = 2
    data_at = 2 + directory
    for name, data, member in files:
        record_end += 1 + len(name) + 8
        offset = member.get("offset", data_at - record_end)
        out += struct.pack("<B", len(name)) + name
        out += struct.pack("<II", offset & 0xFFFFFFFF, member.get("size", len(data)) & 0xFFFFFFFF)
        data_at += len(data)
    for _, data, _ in files:
        out += data
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
