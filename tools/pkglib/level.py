"""level: a level data file "%s.bin" (one layer of a tile map).

Layout (little-endian): u8 width, u8 height when the width is not 0, else u16 width and u16
height; s8 tile width, s8 tile height, s8 cell format (1 = one byte per cell, else 16 bits);
the cells row-major; for the base layer an s8 attribute flag and, when it is 1, one s8
attribute per cell.

Cells: a byte cell holds the tile in bits 0-5 and the flip in bits 6-7; a 16-bit cell the tile
in bits 0-13 and the flip in bits 14-15 (flip 1 left-right, 2 top-bottom, 3 both).

Fields:
  "tileWidth", "tileHeight"  pixels (default 16); -128..127
  "cellFormat"  1 (bytes, the default) or 2 (16-bit)
  "cells"       rows of cells; a cell is a tile number, or a string "TILE" with the suffix "h",
                "v" or "hv" for the flip (e.g. "5hv")
  "pattern"     instead of "cells": {"width": W, "height": H, "tiles": N} gives tile
                (x + 3 * y) % N at column x, row y
  "wide"        true writes the 16-bit size form even for sizes below 256
  "layer"       "base" (default) or "botlay": the under-layer has no attribute flag
  "attributes"  rows of signed bytes (base layer): the flag is 1 and they follow
  "attributeFlag"  the flag written (default 1 with attributes, else 0)
  "map"         instead of "cells": a text file beside the manifest, one map row a line, one
                character a cell, looked up in "legend": {"c": TILE or [TILE, ATTRIBUTE]};
                the attributes are written (0 where the legend gives none) when any is given
  "truncate"    keep only this many bytes
"""
import struct

# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"map", "legend", "cells", "pattern", "width", "cellFormat", "wide", "tileWidth", "tileHeight", "layer", "attributes", "attributeFlag", "truncate"})


FLIPS = {"": 0, "h": 1, "v": 2, "hv": 3}


def cell_value(cell, byte_cells):
    if isinstance(cell, int):
        tile, flip = cell, 0
    else:
        text = str(cell)
        digits = text.rstrip("hv")
        suffix = text[len(digits):]
        if not digits.isdigit() or suffix not in FLIPS:
            raise SystemExit(f"level: bad cell '{cell}'")
        tile, flip = int(digits), FLIPS[suffix]
    limit = 64 if byte_cells else 16384
    if not 0 <= tile < limit:
        raise SystemExit(f"level: tile {tile} does not fit a {'byte' if byte_cells else '16-bit'} cell")
    return tile | (flip << (6 if byte_cells else 14))


def map_rows(entry, ctx):
    """Cells and attributes of a text map."""
    text = ctx.read_source(entry["map"]).decode("utf-8")
    lines = [line.rstrip("\r") for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    legend = entry.get("legend", {})
    cells, attributes, any_attribute = [], [], False
    for y, line in enumerate(lines):
        if len(line) != len(lines[0]):
            raise SystemExit(f"level: map row {y + 1} differs in length from the first")
        row_cells, row_attributes = [], []
        for ch in line:
            if ch not in legend:
                raise SystemExit(f"level: map character '{ch}' is not in the legend")
            value = legend[ch]
            if isinstance(value, list):
                row_cells.append(value[0])
                row_attributes.append(int(value[1]))
                any_attribute = True
            else:
                row_cells.append(value)
                row_attributes.append(0)
        cells.append(row_cells)
        attributes.append(row_attributes)
    return cells, (attributes if any_attribute else None)


def cell_rows(entry):
    if "pattern" in entry:
        p = entry["pattern"]
        w, h, n = int(p["width"]), int(p["height"]), int(p.get("tiles", 64))
        return [[(x + 3 * y) % n for x in range(w)] for y in range(h)]
    rows = entry.get("cells", [])
    if any(len(r) != len(rows[0]) for r in rows):
        raise SystemExit("level: cell rows differ in length")
    return rows


def build(entry, ctx=None):
    if "map" in entry:
        rows, map_attributes = map_rows(entry, ctx)
        if map_attributes is not None and "attributes" not in entry:
            entry = dict(entry, attributes=map_attributes)
    else:
        rows = cell_rows(entry)
    height = len(rows)
    width = len(rows[0]) if height else int(entry.get("width", 0))
    byte_cells = int(entry.get("cellFormat", 1)) == 1
    out = bytearray()
    if entry.get("wide") or width == 0 or width > 255 or height > 255:
        if width > 0xFFFF or height > 0xFFFF:
            raise SystemExit("level: a map is at most 65535 x 65535 tiles")
        out += bytes([0]) + struct.pack("<HH", width, height)
    else:
        out += bytes([width, height])
    out += struct.pack("<bbb", int(entry.get("tileWidth", 16)), int(entry.get("tileHeight", 16)),
                       int(entry.get("cellFormat", 1)))
    for row in rows:
        for cell in row:
            value = cell_value(cell, byte_cells)
            out += bytes([value]) if byte_cells else struct.pack("<H", value)
    if entry.get("layer", "base") == "base":
        attributes = entry.get("attributes")
        out += struct.pack("<b", int(entry.get("attributeFlag", 1 if attributes else 0)))
        if attributes:
            if len(attributes) != height or any(len(r) != width for r in attributes):
                raise SystemExit("level: attributes must match the map size")
            out += b"".join(struct.pack("<b", a) for r in attributes for a in r)
    elif entry.get("layer") != "botlay":
        raise SystemExit(f"level: unknown layer '{entry.get('layer')}'")
    if "truncate" in entry:
        out = out[:max(0, int(entry["truncate"]))]
    return bytes(out)
