"""sheetpng: the PNG image of a sprite sheet (see spritesheet.py), pink where nothing is drawn."""
from pkglib import png, spritesheet


def build(entry, ctx):
    width, height, rows = spritesheet.sheet_pixels(spritesheet.load(entry, ctx))
    return png.encode(width, height, 2, 8, [[s for px in row for s in px] for row in rows])
