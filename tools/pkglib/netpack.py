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

from pkglib.fields import ANY32, FLAG, SOURCE, TRUNCATE, Int, ListOf, Member, OneOf, Refused, Text, FileName

# The fields of a file that the package reads itself, with what each takes.
FILE_FIELDS = {"keep_case": FLAG, "store": OneOf("gzip", "raw"), "offset": ANY32, "size": ANY32}
FILE_NAME = FileName(latin1=True, max_bytes=255)
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "files": ListOf(Member("raw", dict(FILE_FIELDS, name=FILE_NAME))),
    "from": SOURCE,
    "except": ListOf(FileName()),
    "count": Int(-0x8000, 0xFFFF),
    "truncate": TRUNCATE,
}


PNG_MAGIC = b"\x89PNG"


def gzip_member(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def members(entry, ctx):
    """(ctx, member, path) triples: the "from" manifest's files first (their path empty: they are
    named by their own manifest), then "files"."""
    out = []
    if "from" in entry:
        skip = set(entry.get("except", []))
        out += [(c, m, ()) for c, m in ctx.manifest_members(entry["from"]) if m["name"] not in skip]
    out += [(ctx, m, ("files", n)) for n, m in enumerate(entry.get("files", []))]
    return out


def build(entry, ctx):
    files = []
    for member_ctx, member, path in members(entry, ctx):
        if "name" not in member:
            raise Refused("field 'name' is missing: every file of a netpackage has one", path)
        data = member_ctx.build(member, FILE_FIELDS, path)
        store = member.get("store", "raw" if data[:4] == PNG_MAGIC else "gzip")
        if store == "gzip":
            data = gzip_member(data)
        name = member["name"] if member.get("keep_case") else member["name"].lower()
        try:
            FILE_NAME.check(name)
        except Refused as e:
            raise e.at(*path, "name") if path else e.within(f"the file '{name}' of {entry['from']}") from None
        files.append((name.encode("latin-1"), data, member))

    if len(files) > 0xFFFF and "count" not in entry:
        raise Refused(f"{len(files)} files; a netpackage holds at most 65535", ("files",))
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
