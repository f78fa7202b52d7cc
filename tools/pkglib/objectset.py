"""objectset: an object (sprite) set "%s.bin", version 5 or the large version 6.

Fields:
  "version"   the version byte (default 5; 6 is the large format; others are written as given)
  "lead"      the lead byte (default 0)
  "rle"       true: the set's keywords are ".rls" files
  "keywords"  [{"bit": n (default 65535, always active), "name": "" }, ...], at most 255
  "glyphs"    224 or 192 (default 192), with "fonts": [16-bit font entry, ...], at most 127;
              or "fontByte": the font count byte as given (then "fonts" are written after it)
  "images"    [{"x", "y", "w", "h", "keyword"}, ...]: x, y, w and h 0..255 in version 5,
              0..4095 in version 6; the keyword 0..255
  "sprites"   [{"image": n, "flip": 0-3, "anchor": [x, y]}, ...]: the image 0..4095 in version
              5, 0..16383 in version 6; the anchor -256..255 in version 5, -32768..32767 in 6
  "sheets"    [{"sheet": SHEET, "keyword": k}, ...]: appends one image and one sprite per sheet
              sprite (see spritesheet.py); in an RLE set the image's x and y name the sprite's
              number inside the keyword's ".rls" file (y << 8 | x)
  "imageCount", "spriteCount"  the counts written, -32768..32767 (default: the entries' numbers,
              at most 32767)
  "truncate"  keep only this many bytes; "trailing": hex bytes appended
"""
import struct

from pkglib import spritesheet
from pkglib.fields import (FLAG, HEX, S16, TRUNCATE, U8, U16, Int, ListOf, OneOf, Record, Refused, Text, Tuple,
                           hex_bytes, noting)

# Version 6 holds 12-bit places and sizes and 14-bit image numbers; version 5 bytes and 12 bits.
LARGE = 6
IMAGE_LIMITS = {field: (255, 4095) for field in ("x", "y", "w", "h")}
IMAGE_LIMIT = (4095, 16383)
SMALL_ANCHOR = (-256, 255)
IMAGE = Record({"x": Int(0, 4095), "y": Int(0, 4095), "w": Int(0, 4095), "h": Int(0, 4095), "keyword": U8},
               what="an image")
SPRITE = Record({"image": Int(0, 16383), "flip": Int(0, 3), "anchor": Tuple(("x", S16), ("y", S16))},
                what="a sprite")
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "version": U8,
    "rle": FLAG,
    "images": ListOf(IMAGE),
    "sprites": ListOf(SPRITE),
    "sheets": ListOf(Record({"sheet": spritesheet.SHEET_FIELD, "keyword": U8}, required=("sheet",),
                            what='a sheet {"sheet", "keyword"}')),
    "keywords": ListOf(Record({"bit": U16, "name": Text(latin1=True)}, what='a keyword {"bit", "name"}'), 0, 255),
    "fonts": ListOf(U16, 0, 127),
    "fontByte": U8,
    "glyphs": OneOf(*spritesheet.GLYPH_COUNTS),
    "lead": U8,
    "imageCount": S16,
    "spriteCount": S16,
    "trailing": HEX,
    "truncate": TRUNCATE,
}


def _image_bytes(img, version):
    x, y, w, h, k = (img.get(f, 0) for f in ("x", "y", "w", "h", "keyword"))
    if version == LARGE:
        return bytes([x & 255, y & 255, w & 255, ((w >> 8) & 15) | (((x >> 8) & 15) << 4),
                      h & 255, ((h >> 8) & 15) | (((y >> 8) & 15) << 4), k & 255])
    return bytes([x, y, w, h, k])


def _sprite_bytes(spr, version):
    ax, ay = spr.get("anchor", [0, 0])
    image = spr.get("image", 0)
    flip = spr.get("flip", 0)
    if version == LARGE:
        return struct.pack("<hhH", ax, ay, image | (flip << 14))
    b3 = (image >> 8) | (flip << 4) | (0x40 if ax < 0 else 0) | (0x80 if ay < 0 else 0)
    return bytes([ax & 255, ay & 255, image & 255, b3])


def _fits(images, sprites, version, where):
    """Refuses a place, size, image number or anchor that the version's entries cannot hold;
    where(kind, n) is (path, words before the message) of image or sprite n."""
    large = version == LARGE
    for kind, items in (("images", images), ("sprites", sprites)):
        for n, item in enumerate(items):
            problem = _misfit(kind, item, version, large)
            if problem:
                path, lead = where(kind, n)
                raise Refused(lead + problem[1], path + ((problem[0],) if not lead else ()))


def _misfit(kind, item, version, large):
    """(field, what is wrong) of an image or sprite that the version cannot hold, or None."""
    fields = ("x", "y", "w", "h") if kind == "images" else ("image",)
    for field in fields:
        limit = IMAGE_LIMITS[field][large] if kind == "images" else IMAGE_LIMIT[large]
        if item.get(field, 0) > limit:
            return field, (f"{field} {item[field]} does not fit a version-{version} object set, which takes "
                           f"0..{limit}" + ("" if large else ' ("version": 6 takes 0..4095 and images to 16383)'))
    low, high = SMALL_ANCHOR
    if kind == "sprites" and not large and not all(low <= a <= high for a in item.get("anchor", [0, 0])):
        return "anchor", (f"anchor {item['anchor']} lies outside the {low}..{high} of a version-{version} "
                          f"object set (\"version\": 6 takes -32768..32767)")
    return None


def _columns(entries, width):
    out = bytearray()
    for col in range(width):
        out += bytes(e[col] for e in entries)
    return bytes(out)


def build(entry, ctx):
    version = entry.get("version", 5)
    large = version == LARGE
    rle = bool(entry.get("rle", False))
    images = list(entry.get("images", []))
    sprites = list(entry.get("sprites", []))
    # (kind, number) of each image and sprite made from a sheet -> (sheet, its sprite), by which
    # one that does not fit is named.
    origin = {}
    for s, ref in enumerate(entry.get("sheets", [])):
        try:
            with noting(lambda e, s=s: e.at("sheets", s)):
                sheet = spritesheet.load(ref, ctx)
        except Refused as e:
            raise e.at("sheets", s) from None
        keyword = ref.get("keyword", 0)
        for n, (sprite, (x, w, h)) in enumerate(zip(sheet["sprites"], spritesheet.layout(sheet))):
            if rle:
                img = {"x": n & 255, "y": n >> 8, "w": w, "h": h, "keyword": keyword}
            else:
                img = {"x": x, "y": 0, "w": w, "h": h, "keyword": keyword}
            origin[("images", len(images))] = origin[("sprites", len(sprites))] = (s, n)
            images.append(img)
            sprites.append({"image": len(images) - 1, "flip": sprite.get("flip", 0),
                            "anchor": sprite.get("anchor", [0, 0])})

    def where(kind, n):
        if (kind, n) not in origin:
            return (kind, n), ""
        sheet, sprite = origin[(kind, n)]
        return ("sheets", sheet), f"its sprite {sprite}: "

    _fits(images, sprites, version, where)
    for kind, items in (("imageCount", images), ("spriteCount", sprites)):
        if kind not in entry and len(items) > 0x7FFF:
            raise Refused(f"{len(items)} {kind[:-5]}s; an object set holds at most 32767", ("sheets",))
    keywords = entry.get("keywords", [{}])
    fonts = entry.get("fonts", [])
    if "fontByte" in entry:
        font_byte = entry["fontByte"]
    else:
        font_byte = len(fonts) | (0x80 if entry.get("glyphs", 192) == 224 else 0)

    out = bytearray([entry.get("lead", 0), version])
    out += struct.pack("<hh", entry.get("imageCount", len(images)), entry.get("spriteCount", len(sprites)))
    out += bytes([len(keywords), 1 if rle else 0])
    for k in keywords:
        out += struct.pack("<H", k.get("bit", 65535))
    out.append(font_byte)
    for f in fonts:
        out += struct.pack("<H", f)
    out += _columns([_image_bytes(i, version) for i in images], 7 if large else 5)
    out += _columns([_sprite_bytes(s, version) for s in sprites], 6 if large else 4)
    for k in keywords:
        out += k.get("name", "").encode("latin-1") + b"\n"
    out += hex_bytes(entry.get("trailing", ""))
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
