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

A colour is [r, g, b] (0..255 each), at most 255 of them; an anchor [x, y] (-32768..32767; a
version-5 object set takes -256..255), a flip 0..3; each row character "." or " " or a key of
"colors".
"""
from pkglib.fields import (CHAR, RGB, S16, SOURCE, Either, Int, ListOf, MapOf, OneOf, Record, Refused, Text,
                           Tuple, noting, source_json)

PINK = (255, 0, 255)
# The ".rls" palette index is a byte, and entry 0 is the colour key.
MOST_COLORS = 255
GLYPH_COUNTS = (192, 224)

SPRITE = Record({"rows": ListOf(Text(what="a row of colour keys")), "anchor": Tuple(("x", S16), ("y", S16)),
                 "flip": Int(0, 3), "paletteBase": Int(0, MOST_COLORS)}, what="a sprite")
SHEET = Record({
    "colors": MapOf(CHAR, RGB, what='an object of colours {"r": [255, 0, 0], ...}'),
    "sprites": ListOf(SPRITE),
    "glyphs": Record({"count": OneOf(*GLYPH_COUNTS), "chars": MapOf(CHAR, SPRITE, what="an object of glyphs")},
                     what='glyphs {"count", "chars"}'),
    "runs": OneOf("plain", "masked", "mixed"),
}, what="a sprite sheet")
# A field that names a sheet: a file beside the manifest, or the sheet itself.
SHEET_FIELD = Either(SOURCE, SHEET)


def _checked(sheet):
    """Refuses what the kinds of SHEET cannot tell: too many colours, a row character that is no
    colour, a glyph past the font's characters."""
    if "sprites" not in sheet and "glyphs" not in sheet:
        raise Refused("a sheet gives its \"sprites\", or a font's \"glyphs\"")
    colors = sheet.get("colors", {})
    if len(colors) > MOST_COLORS:
        raise Refused(f"{len(colors)} colours; a sheet has at most {MOST_COLORS}", ("colors",))
    if "glyphs" in sheet:
        count = sheet["glyphs"].get("count", GLYPH_COUNTS[0])
        for ch in sheet["glyphs"].get("chars", {}):
            if not 32 <= ord(ch) < 32 + count:
                raise Refused(f"{ch!r} (code {ord(ch)}) is not a character of a font of {count} glyphs, codes "
                              f"32..{31 + count}", ("glyphs", "chars", ch))
        places = [(("glyphs", "chars", ch), sprite) for ch, sprite in sheet["glyphs"].get("chars", {}).items()]
    else:
        places = [(("sprites", n), sprite) for n, sprite in enumerate(sheet.get("sprites", []))]
    keys = list(colors)
    for place, sprite in places:
        base = sprite.get("paletteBase", 0)
        for y, row in enumerate(sprite.get("rows", [])):
            for x, ch in enumerate(row):
                if ch in ". ":
                    continue
                if ch not in colors:
                    raise Refused(f"{ch!r} at column {x} is not a key of \"colors\" (nor \".\" or \" \" for "
                                  f"transparent)", place + ("rows", y))
                if keys.index(ch) + 1 < base:
                    raise Refused(f"{ch!r} at column {x} is palette entry {keys.index(ch) + 1}, below the sprite's "
                                  f"\"paletteBase\" {base}", place + ("rows", y))


def load(entry, ctx, key="sheet"):
    """The sheet that entry[key] names or holds, checked; a font sheet's glyphs as its sprites."""
    value = entry[key]
    if isinstance(value, str):
        path, value = value, source_json(ctx, value)  # which names the file when it fails
        try:
            with noting(lambda e: e.of_source(ctx, path)):
                SHEET.check(value)
            _checked(value)
        except Refused as e:
            raise e.within(path) from None
    else:
        try:
            _checked(value)  # an inline sheet's kinds were checked with its entry
        except Refused as e:
            raise e.at(key) from None
    if "glyphs" in value:
        glyphs = value["glyphs"]
        sprites = [{} for _ in range(glyphs.get("count", GLYPH_COUNTS[0]))]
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
    base = sprite.get("paletteBase", 0)
    style = sheet.get("runs", "mixed")
    rows = []
    for y, line in enumerate(index_rows(sheet, sprite)):
        rel = [(v - base) if v else 0 for v in line]
        masked = style == "masked" or (style == "mixed" and (row_number_base + y) % 2 == 1)
        rows.append(_masked_runs(rel) if masked else _plain_runs(rel))
    return rows
