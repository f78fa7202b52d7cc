"""textconsts: the text constants file "txtConsts.con".

Layout, little-endian: u32 count, then per constant its name as a u16 length followed by that
many bytes (font codes, one byte each), and an s32 value.

Entry fields:
  "constants": a list of {"name": str (8-bit characters), "value": n (-2147483648..2147483647)}.
  "count": the count field (default: the number of constants).
  "truncate": keep only this many bytes of the result.
"""
import struct

from pkglib.fields import S32, TRUNCATE, U32, ListOf, Record, Text

CONSTANT = Record({"name": Text(latin1=True, max_bytes=0xFFFF, what="a name of 8-bit characters (font codes)"),
                   "value": S32}, required=("name",), what='a constant {"name", "value"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"constants": ListOf(CONSTANT), "count": U32, "truncate": TRUNCATE}


def build(entry, ctx=None):
    constants = entry.get("constants", [])
    out = bytearray(struct.pack("<I", entry.get("count", len(constants))))
    for constant in constants:
        name = constant["name"].encode("latin-1")
        out += struct.pack("<H", len(name)) + name
        out += struct.pack("<i", constant.get("value", 0))
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
