"""concat: the members of "parts", built through ctx.build (type "raw" by default), one after
the other; a member with "prefix": "u16" or "u32" is preceded by its length, little-endian. For
fuzz seeds that carry several files in one input."""
import struct

from pkglib.fields import ListOf, Member, OneOf, Refused

PREFIXES = {"u16": "<H", "u32": "<I"}
# The fields of a part that concat reads itself, with what each takes.
PART_FIELDS = {"prefix": OneOf(*PREFIXES)}
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"parts": ListOf(Member("raw", PART_FIELDS))}


def build(entry, ctx):
    out = bytearray()
    for n, part in enumerate(entry.get("parts", [])):
        data = ctx.build(dict(part, type=part.get("type", "raw")), PART_FIELDS, ("parts", n))
        if "prefix" in part:
            if len(data) >= 1 << (16 if part["prefix"] == "u16" else 32):
                raise Refused(f"{len(data)} bytes do not fit a {part['prefix']} length", ("parts", n, "prefix"))
            out += struct.pack(PREFIXES[part["prefix"]], len(data))
        out += data
    return bytes(out)
