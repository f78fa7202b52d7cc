"""recordstore: a record store file "<name>.rs", and named blobs kept in one.

Layout (integers 32-bit little-endian): the record count, the next record id, then the records
back to back in the order they were added, each a signed id, a signed data length L and L bytes.
A named blob is a store whose record 1 holds the blob.

Entry fields:
  "records": a list of members, each a manifest entry built through ctx.build (type "raw" by
      default) with an optional "id" (-2147483648..2147483647; default: one more than the
      previous id, starting at 1) and an optional "length" written instead of the true data
      length (for damaged stores in tests; the same range).
  "blob": a single member stored as record 1 (instead of "records").
  "next_id": the next record id (default: one more than the largest id, or 1).
  "count": the record count written instead of the true one.
  The next id and the count take any 32-bit value (-1 is 0xFFFFFFFF).
  "truncate": keep only this many bytes of the result.
"""
import struct

from pkglib.fields import ANY32, S32, TRUNCATE, ListOf, Member, Refused

# The fields of a record that the store reads itself, with what each takes.
RECORD_FIELDS = {"id": S32, "length": S32}
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"records": ListOf(Member("raw", RECORD_FIELDS)), "blob": Member("raw", RECORD_FIELDS), "next_id": ANY32,
          "count": ANY32, "truncate": TRUNCATE}


def build(entry, ctx):
    if "blob" in entry:
        members = [dict(entry["blob"], id=1)]
        paths = [("blob",)]
    else:
        members = entry.get("records", [])
        paths = [("records", n) for n in range(len(members))]
    body = bytearray()
    last_id = 0
    for member, path in zip(members, paths):
        record_id = member.get("id", last_id + 1)
        if not -0x80000000 <= record_id <= 0x7FFFFFFF:
            raise Refused(f"the id after {last_id} would be {record_id}, past the 32-bit ids", path)
        data = ctx.build(dict(member, type=member.get("type", "raw")), RECORD_FIELDS, path)
        body += struct.pack("<ii", record_id, member.get("length", len(data)))
        body += data
        last_id = record_id
    largest = max((m.get("id", 0) for m in members), default=0)
    next_id = entry.get("next_id", max(largest, last_id) + 1)
    out = struct.pack("<II", entry.get("count", len(members)) & 0xFFFFFFFF, next_id & 0xFFFFFFFF)
    out += body
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return out
