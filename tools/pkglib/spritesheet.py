"""Readable sprite sheets shared by the object set, ".rls" and sheet PNG writers.

A sheet is JSON (a file named by "sheet" beside the manifest, or the object itself inline):

  {"colors": {"r": [255, 0, 0], "g": [0, 255, 0], ...},
   "sprites": [{"rows": ["..rr", ".rgg"], "anchor": [1, 2], "flip": 0}, ...],
   "runs": "plain" | "masked" | "mixed"}

A font sheet gives "glyphs": {"count": 192 or 224, "chars": {"A": SPRITE, ...}} instead of
"sprites": sprite g is the glyph of code g + 32 (the space and every glyph not given are empty).

Each row character is a colour key; "." and " " are transparent. A sprite may have no rows
(width and height 0). The PNG sheet lays the sprites left to right, one pink column between
them, on pink (the colour key). The ".rls" palette is entry 0 (pink, never drawn) and then the
colours in the order given; a sprite's "paletteBase" (default 0) is subtracted from its indices.
Runs: "plain" writes skip, copy and fill runs; "masked" writes every row as masked-copy runs;
"mixed" (the default) alternates the two by row, so that every kind of run is met.
"""
import json

PINK = (255, 0, 255)


def load(entry, ctx, key="sheet"):
    value = entry[key]
    if isinstance(value, str):
        value = json.loads(ctx.read_source(value).decode("utf-8"))
    if "glyphs" in value:
        glyphs = value["glyphs"]
        sprites = [{} for _ in range(int(glyphs.get("count", 192)))]
        for ch, sprite in glyphs.get("chars", {}).items():
            sprites[ord(ch) - 32] = sprite
        value = dict(value, sprites=sprites)
    return value


def sprite_size(sprite):
    rows = sprite.get("rows", [])
    width = max((len(r) for r in rows), default=0)
    return width, len(rows)


def color_keys(sheet):
    return list(sheet.get("colors", {}).keys())


def index_rows(sheet, sprite):
    """Rows of palette entries (0 transparent) padded to the sprite's width."""
    keys = color_keys(sheet)
    width, _ = sprite_size(sprite)
    out = []
    for row in sprite.get("rows", []):
        line = []
        for ch in row.ljust(width, "."):
            line.append(0 if ch in ". " else keys.index(ch) + 1)
        out.append(line)
    return out


def layout(sheet):
    """(x, width, height) of each sprite inside the PNG sheet."""
    places = []
    x = 0
    for sprite in sheet["sprites"]:
        w, h = sprite_size(sprite)
        places.append((x, w, h))
        x += w + 1
    return places


def sheet_pixels(sheet):
    places = layout(sheet)
    width = max(1, sum(w + 1 for _, w, _ in places))
    height = max([1] + [h for _, _, h in places])
    colors = [PINK] + [tuple(c) for c in sheet.get("colors", {}).values()]
    rows = [[PINK] * width for _ in range(height)]
    for sprite, (x0, _, _) in zip(sheet["sprites"], places):
        for y, line in enumerate(index_rows(sheet, sprite)):
            for x, idx in enumerate(line):
                if idx:
                    rows[y][x0 + x] = colors[idx]
    return width, height, rows


def _plain_runs(line):
    runs = bytearray()
    i = 0
    while i < len(line):
        j = i
        if line[i] == 0:
            while j < len(line) and line[j] == 0 and j - i < 63:
                j += 1
            runs.append(j - i)
        else:
            while j < len(line) and line[j] == line[i] and j - i < 63:
                j += 1
            if j - i >= 3:
                runs += bytes([0xC0 | (j - i), line[i]])
            else:
                j = i
                while j < len(line) and line[j] != 0 and j - i < 63:
                    if j + 2 < len(line) and line[j] == line[j + 1] == line[j + 2] and j > i:
                        break
                    j += 1
                runs += bytes([0x40 | (j - i)] + line[i:j])
        i = j
    return bytes(runs)


def _masked_runs(line):
    runs = bytearray()
    for i in range(0, len(line), 63):
        part = line[i:i + 63]
        runs += bytes([0x80 | len(part)] + part)
    return bytes(runs)


def encode_rows(sheet, sprite, row_number_base):
    """The run bytes of each row of one sprite, indices made relative to its palette base."""
    base = int(sprite.get("paletteBase", 0))
    style = sheet.get("runs", "mixed")
    rows = []
    for y, line in enumerate(index_rows(sheet, sprite)):
        rel = [(v - base) if v else 0 for v in line]
        if any(v < 0 or v > 255 for v in rel):
            raise SystemExit("spritesheet: an index falls below the sprite's palette base")
        masked = style == "masked" or (style == "mixed" and (row_number_base + y) % 2 == 1)
        rows.append(_masked_runs(rel) if masked else _plain_runs(rel))
    return rows
