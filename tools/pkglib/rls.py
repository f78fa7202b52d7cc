"""rls: a run-length-encoded sprite set ("SPRT").

Fields:
  "sheet"     a sprite sheet (see spritesheet.py): palette and sprites from readable rows
  or, written as given:
  "palette"   [[r, g, b], ...]
  "sprites"   [{"width": w, "paletteBase": b, "rows": ["hex runs of row 0", ...]}, ...]
  "flags"     bit 0: 3-byte row offsets; bit 1: 16-bit signed widths (default 0); a width is
              0..255 without bit 1, -32768..32767 with it
  "magic"     the first four bytes (default "SPRT")
  "rowCount"  the closing record's first row, 0..65535 (default: the rows written)
  "dataLength" the length field of the run data, 0..16777215 (default: its real length)
  "truncate"  keep only this many bytes
"""
import struct

from pkglib import spritesheet
from pkglib.fields import HEX, RGB, S16, TRUNCATE, U8, U16, Int, ListOf, Record, Refused, Text, hex_bytes

SPRITE = Record({"width": S16, "paletteBase": S16, "rows": ListOf(HEX)}, required=("width", "rows"),
                what='a sprite {"width", "paletteBase", "rows"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "sheet": spritesheet.SHEET_FIELD,
    "palette": ListOf(RGB, 0, 0xFFFF),
    "sprites": ListOf(SPRITE, 0, 0xFFFF),
    "flags": U8,
    "magic": Text(latin1=True),
    "rowCount": U16,
    "dataLength": Int(0, 0xFFFFFF),
    "truncate": TRUNCATE,
}
# With flags bit 0 a row's offset takes 3 bytes, else 2; with bit 1 a width takes 2 bytes, else 1.
WIDE_OFFSETS, WIDE_WIDTHS = 1, 2


def _from_sheet(sheet):
    palette = [list(spritesheet.PINK)] + [list(c) for c in sheet.get("colors", {}).values()]
    sprites = []
    row_number = 0
    for sprite in sheet["sprites"]:
        width, _ = spritesheet.sprite_size(sprite)
        rows = spritesheet.encode_rows(sheet, sprite, row_number)
        row_number += len(rows)
        sprites.append({"width": width, "paletteBase": sprite.get("paletteBase", 0),
                        "rowBytes": rows})
    return palette, sprites


def encode(palette, sprites, flags=0, magic=b"SPRT", row_count=None, data_length=None):
    out = bytearray(magic)
    out.append(flags & 0xFF)
    out += struct.pack("<H", len(palette))
    for r, g, b in palette:
        out += bytes([r & 255, g & 255, b & 255])
    out += struct.pack("<H", len(sprites))
    run_data = bytearray()
    offsets = []
    first = 0
    records = []
    for s in sprites:
        records.append((first, s.get("paletteBase", 0), s["width"]))
        for row in s["rowBytes"]:
            offsets.append(len(run_data))
            run_data += row
        first += len(s["rowBytes"])
    records.append((first if row_count is None else row_count, 0, 0))
    for first_row, base, width in records:
        out += struct.pack("<Hh", first_row & 0xFFFF, base)
        out += struct.pack("<h", width) if flags & 2 else bytes([width & 0xFF])
    for off in offsets:
        out += struct.pack("<I", off)[:3] if flags & 1 else struct.pack("<H", off & 0xFFFF)
    length = len(run_data) if data_length is None else data_length
    out += struct.pack("<I", length)[:3]
    out += run_data
    return bytes(out)


def _fits(sprites, flags, from_sheet):
    """Refuses a width, row count or row offset that the flags' field sizes cannot hold."""
    where = ("sheet",) if from_sheet else ("sprites",)
    widths = (-0x8000, 0x7FFF) if flags & WIDE_WIDTHS else (0, 255)
    for n, s in enumerate(sprites):
        if not widths[0] <= s["width"] <= widths[1]:
            raise Refused(f"sprite {n} is {s['width']} wide; give {widths[0]}..{widths[1]}"
                          + ("" if flags & WIDE_WIDTHS else " (or set flags bit 1 for 16-bit widths)"), where)
    rows = [r for s in sprites for r in s["rowBytes"]]
    if len(rows) > 0xFFFF:
        raise Refused(f"{len(rows)} rows; a set holds at most 65535", where)
    last = sum(len(r) for r in rows[:-1])
    if last > (0xFFFFFF if flags & WIDE_OFFSETS else 0xFFFF):
        raise Refused(f"a row starts at byte {last} of the runs, past the row offsets"
                      + (" of 3 bytes" if flags & WIDE_OFFSETS else " of 2 bytes (set flags bit 0 for 3)"), where)


def build(entry, ctx):
    if "sheet" in entry:
        palette, sprites = _from_sheet(spritesheet.load(entry, ctx))
    else:
        palette = entry.get("palette", [])
        sprites = [{"width": s["width"], "paletteBase": s.get("paletteBase", 0),
                    "rowBytes": [hex_bytes(r) for r in s["rows"]]}
                   for s in entry.get("sprites", [])]
    flags = entry.get("flags", 0)
    _fits(sprites, flags, "sheet" in entry)
    data = encode(palette, sprites, flags, entry.get("magic", "SPRT").encode("latin-1"),
                  entry.get("rowCount"), entry.get("dataLength"))
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data
