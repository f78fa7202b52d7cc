"""Readable pixel sources shared by the image writers (png, gif, bmp).

An entry describes its pixels in one of two ways:

  "grid": ["rows of characters", ...] with "legend": {"c": value, ...}
      Each character is looked up in the legend. A value is a list of samples (e.g. [255, 0, 0]
      or [r, g, b, a]) for true-colour images, or an integer palette index.
  "pattern": a generated picture of "width" x "height":
      "ramp"   sample = (x * 7 + y * 13 + channel * 50) masked to the sample range
      "noise"  a fixed pseudo-random sequence (seed "seed", default 1)
      "flat"   every pixel "value"
      "bands"  "values" repeated in vertical bands of "band" columns (default 8)

As a manifest type of its own ("type": "pixels"), an entry writes its samples raw, row by row,
one byte each ("channels", default 1): the expected pixels of a picture built from the same
description.

pixel_rows(entry, channels, maxval) returns (width, height, rows) where rows[y][x] is a tuple of
`channels` samples (for indexed images channels is 1 and the sample is the index).
"""


# The fields of a pixel description, which the image types share.
PIXEL_FIELDS = frozenset({"grid", "legend", "pattern", "width", "height", "seed", "value", "values", "band"})
# The entry fields this type reads (pkgtool refuses any other).
FIELDS = PIXEL_FIELDS | {"channels"}


def _expand(value, channels):
    if isinstance(value, int):
        return (value,) * channels if channels > 1 else (value,)
    value = tuple(value)
    if len(value) != channels:
        raise SystemExit(f"pixels: value {value} needs {channels} samples")
    return value


def flat_value(entry, channels):
    """The samples of every pixel of a "flat" pattern."""
    return _expand(entry.get("value", 0), channels)


def pixel_rows(entry, channels, maxval):
    if "grid" in entry:
        legend = entry.get("legend", {})
        grid = entry["grid"]
        height = len(grid)
        width = len(grid[0]) if height else 0
        rows = []
        for line in grid:
            if len(line) != width:
                raise SystemExit("pixels: grid rows differ in length")
            rows.append([_expand(legend[ch], channels) for ch in line])
        return width, height, rows

    width = int(entry["width"])
    height = int(entry["height"])
    kind = entry.get("pattern", "ramp")
    rows = []
    if kind == "ramp":
        for y in range(height):
            rows.append([tuple((x * 7 + y * 13 + c * 50) & maxval for c in range(channels))
                         for x in range(width)])
    elif kind == "noise":
        state = int(entry.get("seed", 1)) & 0xFFFFFFFF
        for y in range(height):
            row = []
            for x in range(width):
                px = []
                for c in range(channels):
                    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                    px.append((state >> 16) % (maxval + 1))
                row.append(tuple(px))
            rows.append(row)
    elif kind == "flat":
        value = flat_value(entry, channels)
        rows = [[value] * width for _ in range(height)]
    elif kind == "bands":
        values = [_expand(v, channels) for v in entry["values"]]
        band = int(entry.get("band", 8))
        for y in range(height):
            rows.append([values[(x // band) % len(values)] for x in range(width)])
    else:
        raise SystemExit(f"pixels: unknown pattern '{kind}'")
    return width, height, rows


def build(entry, ctx):
    channels = int(entry.get("channels", 1))
    _, _, rows = pixel_rows(entry, channels, 255)
    return bytes(s for row in rows for px in row for s in px)
