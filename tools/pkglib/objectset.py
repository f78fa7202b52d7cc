"""objectset: an object (sprite) set "%s.bin", version 5 or the large version 6.

Fields:
  "version"   the version byte (default 5; 6 is the large format; others are written as given)
  "lead"      the lead byte (default 0)
  "rle"       true: the set's keywords are ".rls" files
  "keywords"  [{"bit": n (default 65535, always active), "name": "" }, ...]
  "glyphs"    224 or 192 (default 192), with "fonts": [16-bit font entry, ...];
              or "fontByte": the font count byte as given (then "fonts" are written after it)
  "images"    [{"x", "y", "w", "h", "keyword"}, ...]
  "sprites"   [{"image": n, "flip": 0-3, "anchor": [x, y]}, ...]
  "sheets"    [{"sheet": SHEET, "keyword": k}, ...]: appends one image and one sprite per sheet
              sprite (see spritesheet.py); in an RLE set the image's x and y name the sprite's
              number inside the keyword's ".rls" file (y << 8 | x)
  "imageCount", "spriteCount"  the counts written (default: the entries' numbers)
  "truncate"  keep only this many bytes; "trailing": hex bytes appended
"""
import struct

from pkglib import spritesheet


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"version", "rle", "images", "sprites", "sheets", "keywords", "fonts", "fontByte", "glyphs", "lead", "imageCount", "spriteCount", "trailing", "truncate"})


def _image_bytes(img, version):
    x, y, w, h, k = (int(img.get(f, 0)) for f in ("x", "y", "w", "h", "keyword"))
    if version == 6:
        return bytes([x & 255, y & 255, w & 255, ((w >> 8) & 15) | (((x >> 8) & 15) << 4),
                      h & 255, ((h >> 8) & 15) | (((y >> 8) & 15) << 4), k & 255])
    return bytes([x & 255, y & 255, w & 255, h & 255, k & 255])


def _sprite_bytes(spr, version):
    ax, ay = spr.get("anchor", [0, 0])
    image = int(spr.get("image", 0))
    flip = int(spr.get("flip", 0))
    if version == 6:
        return struct.pack("<hhH", ax, ay, (image & 0x3FFF) | ((flip & 3) << 14))
    if not (-256 <= ax <= 255 and -256 <= ay <= 255):
        raise SystemExit("objectset: a version-5 anchor lies outside -256..255")
    b3 = ((image >> 8) & 15) | ((flip & 3) << 4) | (0x40 if ax < 0 else 0) | (0x80 if ay < 0 else 0)
    return bytes([ax & 255, ay & 255, image & 255, b3])


def _columns(entries, width):
    out = bytearray()
    for col in range(width):
        out += bytes(e[col] for e in entries)
    return bytes(out)


def build(entry, ctx):
    version = int(entry.get("version", 5))
    large = version == 6
    rle = bool(entry.get("rle", False))
    images = list(entry.get("images", []))
    sprites = list(entry.get("sprites", []))
    for ref in entry.get("sheets", []):
        sheet = spritesheet.load(ref, ctx)
        keyword = int(ref.get("keyword", 0))
        for n, (sprite, (x, w, h)) in enumerate(zip(sheet["sprites"], spritesheet.layout(sheet))):
            if rle:
                img = {"x": n & 255, "y": n >> 8, "w": w, "h": h, "keyword": keyword}
            else:
                img = {"x": x, "y": 0, "w": w, "h": h, "keyword": keyword}
            images.append(img)
            sprites.append({"image": len(images) - 1, "flip": sprite.get("flip", 0),
                            "anchor": sprite.get("anchor", [0, 0])})
    keywords = entry.get("keywords", [{}])
    fonts = entry.get("fonts", [])
    if "fontByte" in entry:
        font_byte = int(entry["fontByte"])
    else:
        font_byte = len(fonts) | (0x80 if int(entry.get("glyphs", 192)) == 224 else 0)

    out = bytearray([int(entry.get("lead", 0)) & 255, version & 255])
    out += struct.pack("<hh", int(entry.get("imageCount", len(images))),
                       int(entry.get("spriteCount", len(sprites))))
    out += bytes([len(keywords) & 255, 1 if rle else 0])
    for k in keywords:
        out += struct.pack("<H", int(k.get("bit", 65535)))
    out.append(font_byte & 255)
    for f in fonts:
        out += struct.pack("<H", int(f) & 0xFFFF)
    out += _columns([_image_bytes(i, version) for i in images], 7 if large else 5)
    out += _columns([_sprite_bytes(s, version) for s in sprites], 6 if large else 4)
    for k in keywords:
        out += k.get("name", "").encode("latin-1") + b"\n"
    out += bytes.fromhex(entry.get("trailing", ""))
    if "truncate" in entry:
        out = out[:int(entry["truncate"])]
    return bytes(out)
