"""textconsts: the text constants file "txtConsts.con".

Layout, little-endian: u32 count, then per constant its name as a u16 length followed by that
many bytes (font codes, one byte each), and an s32 value.

Entry fields:
  "constants": a list of {"name": str, "value": n}.
  "count": the count field (default: the number of constants).
  "truncate": keep only this many bytes of the result.
"""
import struct


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"constants", "count", "truncate"})


def build(entry, ctx=None):
    constants = entry.get("constants", [])
    out = bytearray(struct.pack("<I", int(entry.get("count", len(constants))) & 0xFFFFFFFF))
    for constant in constants:
        try:
            name = constant["name"].encode("latin-1")
        except UnicodeEncodeError as e:
            raise SystemExit(f"textconsts: '{constant['name']}' is not in 8-bit font codes") from e
        if len(name) > 0xFFFF:
            raise SystemExit("textconsts: a name is longer than 65535 bytes")
        out += struct.pack("<H", len(name)) + name
        out += struct.pack("<i", int(constant.get("value", 0)))
    if "truncate" in entry:
        out = out[: max(0, int(entry["truncate"]))]
    return bytes(out)
