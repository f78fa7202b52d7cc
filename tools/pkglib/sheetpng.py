"""sheetpng: the PNG image of a sprite sheet (see spritesheet.py): RGBA, transparent pink where
nothing is drawn (the reader turns such an alpha plane into a colour key)."""
from pkglib import png, spritesheet

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"sheet": spritesheet.SHEET_FIELD}
REQUIRED = ("sheet",)


def build(entry, ctx):
    width, height, rows = spritesheet.sheet_pixels(spritesheet.load(entry, ctx))
    samples = [[s for px in row for s in (tuple(px) + ((0,) if tuple(px) == spritesheet.PINK else (255,)))]
               for row in rows]
    return png.encode(width, height, 6, 8, samples)
