"""rls: a run-length-encoded sprite set ("SPRT").

Fields:
  "sheet"     a sprite sheet (see spritesheet.py): palette and sprites from readable rows
  or, written as given:
  "palette"   [[r, g, b], ...]
  "sprites"   [{"width": w, "paletteBase": b, "rows": ["hex runs of row 0", ...]}, ...]
  "flags"     bit 0: 3-byte row offsets; bit 1: 16-bit signed widths (default 0)
  "magic"     the first four bytes (default "SPRT")
  "rowCount"  the closing record's first row (default: the rows written)
  "dataLength" the length field of the run data (default: its real length)
  "truncate"  keep only this many bytes
"""
import struct

from pkglib import spritesheet


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"sheet", "palette", "sprites", "flags", "magic", "rowCount", "dataLength", "truncate"})


def _from_sheet(sheet):
    palette = [list(spritesheet.PINK)] + [list(c) for c in sheet.get("colors", {}).values()]
    sprites = []
    row_number = 0
    for sprite in sheet["sprites"]:
        width, _ = spritesheet.sprite_size(sprite)
        rows = spritesheet.encode_rows(sheet, sprite, row_number)
        row_number += len(rows)
        sprites.append({"width": width, "paletteBase": int(sprite.get("paletteBase", 0)),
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


def build(entry, ctx):
    if "sheet" in entry:
        palette, sprites = _from_sheet(spritesheet.load(entry, ctx))
    else:
        palette = entry.get("palette", [])
        sprites = [{"width": s["width"], "paletteBase": s.get("paletteBase", 0),
                    "rowBytes": [bytes.fromhex("".join(r.split())) for r in s["rows"]]}
                   for s in entry.get("sprites", [])]
    data = encode(palette, sprites, int(entry.get("flags", 0)),
                  entry.get("magic", "SPRT").encode("latin-1"),
                  entry.get("rowCount"), entry.get("dataLength"))
    if "truncate" in entry:
        data = data[:int(entry["truncate"])]
    return data
