"""recordarea: the record that keeps a script package's record area and its text lines (record 1
of "store<id>.rs" or of a store the script names); build it as a member of a "recordstore".

Layout, little-endian: u32 magic 0xDEADBEEF, u32 area size S, u32 line count N, the S area
bytes, then N lines, each a u16 character count L and L units. A unit is one byte, or two with
the system font: the character, then the line's next character (0 after the last).

Fields:
  "size"     S, at most 16777216 (default: the length of the area given)
  "area"     the area: "hex" bytes, or "slots": {"n": value, ...} signed 16-bit values
             (-32768..32767) at bytes 2n, 2n + 1 (the rest zero, S bytes in all)
  "lines"    the texts (latin-1), N of them
  "count"    N written instead of the number of lines
  "systemFont"  true: two-byte units
  "magic"    another magic value (for damaged records in tests)
  "truncate" keep only this many bytes
"""
import struct

from pkglib.fields import FLAG, HEX, S16, TRUNCATE, U32, Int, ListOf, MapOf, NumberText, Record, Refused, Text, hex_bytes

# The area's bytes are made in memory: at most 16 MiB.
MOST_AREA = 1 << 24
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "area": Record({"hex": HEX, "slots": MapOf(NumberText(0, MOST_AREA // 2 - 1), S16, what="an object of slots")},
                   what='an area {"hex" or "slots"}'),
    "size": Int(0, MOST_AREA, " bytes"),
    "lines": ListOf(Text(latin1=True, max_bytes=0xFFFF, what="a line of 8-bit characters")),
    "systemFont": FLAG,
    "magic": U32,
    "count": U32,
    "truncate": TRUNCATE,
}


def area_bytes(entry):
    area = entry.get("area", {})
    data = bytearray(hex_bytes(area["hex"])) if "hex" in area else bytearray()
    size = entry.get("size", len(data))
    slots = area.get("slots", {})
    for n, value in slots.items():
        end = 2 * int(n) + 2
        if end > size:
            raise Refused(f"slot {n} lies outside an area of {size} bytes", ("area", "slots", n))
    if len(data) < size:
        data += bytes(size - len(data))
    for n, value in slots.items():
        struct.pack_into("<h", data, 2 * int(n), value)
    return bytes(data[:size])


def line_bytes(text, two_byte):
    raw = text.encode("latin-1")
    out = struct.pack("<H", len(raw))
    for i, c in enumerate(raw):
        out += bytes([c])
        if two_byte:
            out += bytes([raw[i + 1] if i + 1 < len(raw) else 0])
    return out


def build(entry, ctx=None):
    area = area_bytes(entry)
    lines = entry.get("lines", [])
    two_byte = bool(entry.get("systemFont", False))
    out = struct.pack("<III", entry.get("magic", 0xDEADBEEF), len(area), entry.get("count", len(lines)))
    out += area
    for text in lines:
        out += line_bytes(text, two_byte)
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return out
