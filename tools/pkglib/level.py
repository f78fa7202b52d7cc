"""level: a level data file "%s.bin" (one layer of a tile map).

Layout (little-endian): u8 width, u8 height when the width is not 0, else u16 width and u16
height; s8 tile width, s8 tile height, s8 cell format (1 = one byte per cell, else 16 bits);
the cells row-major; for the base layer an s8 attribute flag and, when it is 1, one s8
attribute per cell.

Cells: a byte cell holds the tile in bits 0-5 and the flip in bits 6-7; a 16-bit cell the tile
in bits 0-13 and the flip in bits 14-15 (flip 1 left-right, 2 top-bottom, 3 both).

Fields:
  "tileWidth", "tileHeight"  pixels (default 16); -128..127
  "cellFormat"  1 (bytes, the default: tiles 0..63) or 2 (16-bit: tiles 0..16383)
  "cells"       rows of cells; a cell is a tile number, or a string "TILE" with the suffix "h",
                "v" or "hv" for the flip (e.g. "5hv")
  "pattern"     instead of "cells": {"width": W, "height": H, "tiles": N} gives tile
                (x + 3 * y) % N at column x, row y (N 1..16384, default 64)
  "width"       with no rows of cells: the width written (0..65535)
  "wide"        true writes the 16-bit size form even for sizes below 256
  "layer"       "base" (default) or "botlay": the under-layer has no attribute flag
  "attributes"  rows of signed bytes, -128..127 (base layer): the flag is 1 and they follow
  "attributeFlag"  the flag written, -128..127 (default 1 with attributes, else 0)
  "map"         instead of "cells": a text file beside the manifest, one map row a line, one
                character a cell, looked up in "legend": {"c": TILE or [TILE, ATTRIBUTE]}
                (ATTRIBUTE -128..127);
                the attributes are written (0 where the legend gives none) when any is given
  "truncate"    keep only this many bytes

A map is at most 65535 x 65535 cells.
"""
import struct

from pkglib.fields import (CHAR, FLAG, S8, SOURCE, TRUNCATE, U16, Either, Int, ListOf, MapOf, OneOf, Record,
                           Refused, Text, Tuple, source_text)

FLIPS = {"": 0, "h": 1, "v": 2, "hv": 3}
# A tile's number fits the cell: 6 bits in a byte cell, 14 in a 16-bit one.
TILE_LIMITS = {1: 64, 2: 16384}
TILE = Int(0, TILE_LIMITS[2] - 1)
CELL = Either(TILE, Text(pattern=r"[0-9]+(h|v|hv)?", what='a tile number, with "h", "v" or "hv" for the flip ("5hv")'))
ATTRIBUTE = S8
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "map": SOURCE,
    "legend": MapOf(CHAR, Either(TILE, Tuple(("tile", TILE), ("attribute", ATTRIBUTE))), what="a legend"),
    "cells": ListOf(ListOf(CELL)),
    "pattern": Record({"width": U16, "height": U16, "tiles": Int(1, TILE_LIMITS[2])}, required=("width", "height"),
                      what="a pattern"),
    "width": U16,
    "cellFormat": OneOf(1, 2),
    "wide": FLAG,
    "tileWidth": S8,
    "tileHeight": S8,
    "layer": OneOf("base", "botlay"),
    "attributes": ListOf(ListOf(ATTRIBUTE)),
    "attributeFlag": S8,
    "truncate": TRUNCATE,
}


def cell_value(cell, byte_cells):
    if isinstance(cell, int):
        tile, flip = cell, 0
    else:
        digits = cell.rstrip("hv")
        tile, flip = int(digits), FLIPS[cell[len(digits):]]
    limit = TILE_LIMITS[1 if byte_cells else 2]
    if not 0 <= tile < limit:
        raise Refused(f"tile {tile} does not fit a {'byte' if byte_cells else '16-bit'} cell: give 0..{limit - 1}"
                      + (' (or "cellFormat": 2 for 0..16383)' if byte_cells else ""))
    return tile | (flip << (6 if byte_cells else 14))


def map_rows(entry, ctx):
    """Cells and attributes of a text map."""
    path = entry["map"]
    lines = [line.rstrip("\r") for line in source_text(ctx, path).split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    legend = entry.get("legend", {})
    cells, attributes, any_attribute = [], [], False
    for y, line in enumerate(lines):
        if len(line) != len(lines[0]):
            raise Refused(f"{path} line {y + 1}: {len(line)} characters, where the first line has {len(lines[0])}: "
                          f"the lines of a map are of one length")
        row_cells, row_attributes = [], []
        for x, ch in enumerate(line):
            if ch not in legend:
                raise Refused(f"{path} line {y + 1} column {x + 1}: {ch!r} is not in the entry's \"legend\"")
            value = legend[ch]
            if isinstance(value, list):
                row_cells.append(value[0])
                row_attributes.append(value[1])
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
        w, h, n = p["width"], p["height"], p.get("tiles", 64)
        return [[(x + 3 * y) % n for x in range(w)] for y in range(h)]
    rows = entry.get("cells", [])
    for y, row in enumerate(rows):
        if len(row) != len(rows[0]):
            raise Refused(f"{len(row)} cells, where row 0 has {len(rows[0])}: the rows of a map are of one length",
                          ("cells", y))
    return rows


def build(entry, ctx=None):
    if "map" in entry:
        rows, map_attributes = map_rows(entry, ctx)
        if map_attributes is not None and "attributes" not in entry:
            entry = dict(entry, attributes=map_attributes)
    else:
        rows = cell_rows(entry)
    height = len(rows)
    width = len(rows[0]) if height else entry.get("width", 0)
    byte_cells = entry.get("cellFormat", 1) == 1
    out = bytearray()
    if entry.get("wide") or width == 0 or width > 255 or height > 255:
        if width > 0xFFFF or height > 0xFFFF:
            raise Refused(f"a map of {width} x {height} tiles: a map is at most 65535 x 65535")
        out += bytes([0]) + struct.pack("<HH", width, height)
    else:
        out += bytes([width, height])
    out += struct.pack("<bbb", entry.get("tileWidth", 16), entry.get("tileHeight", 16), entry.get("cellFormat", 1))
    # A text map's tiles come from the legend, which is where a tile too large for the cells is.
    legend = entry.get("legend", {}) if "map" in entry else {}
    for key, value in legend.items():
        try:
            cell_value(value[0] if isinstance(value, list) else value, byte_cells)
        except Refused as e:
            raise e.at("legend", key, *((0,) if isinstance(value, list) else ())) from None
    for y, row in enumerate(rows):
        for x, cell in enumerate(row):
            try:
                value = cell_value(cell, byte_cells)
            except Refused as e:
                raise e.at("cells", y, x) from None
            out += bytes([value]) if byte_cells else struct.pack("<H", value)
    if entry.get("layer", "base") == "base":
        attributes = entry.get("attributes")
        out += struct.pack("<b", entry.get("attributeFlag", 1 if attributes else 0))
        if attributes:
            if len(attributes) != height or any(len(r) != width for r in attributes):
                raise Refused(f"the attributes must match the map's {width} x {height} cells", ("attributes",))
            out += b"".join(struct.pack("<b", a) for r in attributes for a in r)
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
