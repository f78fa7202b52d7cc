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

A picture is at most 65535 x 65535; a sample (or index) is 0..65535 and must fit the picture
it is written into: 0..255 in 8 bits, 0..15 in 4 and so on.
"""
from pkglib.fields import CHAR, U16, U32, Either, Int, ListOf, MapOf, OneOf, Refused, Text

SAMPLE = U16
VALUE = Either(SAMPLE, ListOf(SAMPLE, 1, 4))
# The fields of a pixel description, which the image types share, with what each takes.
PIXEL_FIELDS = {
    "grid": ListOf(Text(what="a row of legend characters")),
    "legend": MapOf(CHAR, VALUE, what="a legend"),
    "pattern": OneOf("ramp", "noise", "flat", "bands"),
    "width": U16,
    "height": U16,
    "seed": U32,
    "value": VALUE,
    "values": ListOf(VALUE, 1),
    "band": Int(1, 0xFFFF),
}
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = dict(PIXEL_FIELDS, channels=Int(1, 4))


def _expand(value, channels, maxval, path):
    if isinstance(value, int):
        value = (value,) * channels if channels > 1 else (value,)
    value = tuple(value)
    if len(value) != channels:
        raise Refused(f"{list(value)} holds {len(value)} samples; a pixel of this picture has {channels}", path)
    if max(value) > maxval:
        raise Refused(f"{list(value)}: a sample of this picture is 0..{maxval}", path)
    return value


def flat_value(entry, channels, maxval=0xFFFF):
    """The samples of every pixel of a "flat" pattern."""
    return _expand(entry.get("value", 0), channels, maxval, ("value",))


def pattern_size(entry):
    """The width and height of a pattern (a picture that is no grid)."""
    for field in ("width", "height"):
        if field not in entry:
            raise Refused(f"field '{field}' is missing: a picture is a \"grid\" with its \"legend\", or "
                          f"\"width\" and \"height\" with a \"pattern\"")
    return entry["width"], entry["height"]


def pixel_rows(entry, channels, maxval):
    if "grid" in entry:
        legend = entry.get("legend", {})
        grid = entry["grid"]
        height = len(grid)
        width = len(grid[0]) if height else 0
        if width > 0xFFFF or height > 0xFFFF:
            raise Refused(f"a picture of {width} x {height}; it is at most 65535 x 65535", ("grid",))
        samples = {}  # the legend's values that the grid uses, as pixels
        rows = []
        for y, line in enumerate(grid):
            if len(line) != width:
                raise Refused(f"{len(line)} characters, where row 0 has {width}: the rows are of one length",
                              ("grid", y))
            for ch in [c for c in dict.fromkeys(line) if c not in samples]:
                if ch not in legend:
                    raise Refused(f"{ch!r} is not a key of the \"legend\"", ("grid", y))
                samples[ch] = _expand(legend[ch], channels, maxval, ("legend", ch))
            rows.append([samples[ch] for ch in line])
        return width, height, rows

    width, height = pattern_size(entry)
    kind = entry.get("pattern", "ramp")
    rows = []
    if kind == "ramp":
        for y in range(height):
            rows.append([tuple((x * 7 + y * 13 + c * 50) & maxval for c in range(channels))
                         for x in range(width)])
    elif kind == "noise":
        state = entry.get("seed", 1)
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
        value = flat_value(entry, channels, maxval)
        rows = [[value] * width for _ in range(height)]
    elif kind == "bands":
        if "values" not in entry:
            raise Refused("field 'values' is missing: a \"bands\" pattern repeats them")
        values = [_expand(v, channels, maxval, ("values", n)) for n, v in enumerate(entry["values"])]
        band = entry.get("band", 8)
        for y in range(height):
            rows.append([values[(x // band) % len(values)] for x in range(width)])
    return width, height, rows


def build(entry, ctx):
    channels = entry.get("channels", 1)
    _, _, rows = pixel_rows(entry, channels, 255)
    return bytes(s for row in rows for px in row for s in px)
