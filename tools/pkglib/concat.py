"""concat: members built through ctx.build (type "raw" by default) one after the other; a member
with "prefix": "u16" or "u32" is preceded by its length, little-endian. For fuzz seeds that carry
several files in one input."""
import struct

# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"parts"})


PREFIXES = {"u16": "<H", "u32": "<I"}


def build(entry, ctx):
    out = bytearray()
    for part in entry.get("parts", []):
        data = ctx.build(dict(part, type=part.get("type", "raw")), ("prefix",))
        if "prefix" in part:
            out += struct.pack(PREFIXES[part["prefix"]], len(data))
        out += data
    return bytes(out)
