"""keymap: the key layout file "k.map".

A sequence of layout records, each one byte layout number (0..254) and 81 key codes (three
per key slot, slots 0 to 26), closed by the byte 255.

Entry fields:
  "layouts": a list of {"number": N, "slots": {"SLOT": [KEY, ...], ...}} or
      {"number": N, "codes": [81 codes]}; a slot holds up to three keys.
  KEY: a code 0..254, or a name: left right up down enter soft1 soft2 back talk end hash star,
      or a one-character digit "0".."9".
  "end": false leaves out the closing 255 (default true).
  "truncate": keep only this many bytes of the result.
"""

from pkglib.fields import FLAG, TRUNCATE, Either, Int, ListOf, MapOf, NumberText, OneOf, Record

KEY_NAMES = {
    "none": 0, "left": 1, "right": 2, "up": 3, "down": 4, "enter": 5,
    "soft1": 6, "soft2": 7, "back": 8, "talk": 9, "end": 10, "hash": 35, "star": 42,
}
for _d in range(10):
    KEY_NAMES[str(_d)] = 48 + _d

SLOTS = 27
CODES = SLOTS * 3

KEY = Either(Int(0, 254), OneOf(*KEY_NAMES))
LAYOUT = Record({"number": Int(0, 254), "slots": MapOf(NumberText(0, SLOTS - 1), Either(KEY, ListOf(KEY, 0, 3)),
                                                      what="an object of slots"),
                 "codes": ListOf(KEY, CODES, CODES)}, required=("number",), what="a layout")
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"layouts": ListOf(LAYOUT), "end": FLAG, "truncate": TRUNCATE}


def key_code(key):
    return key if isinstance(key, int) else KEY_NAMES[key]


def layout_codes(layout):
    if "codes" in layout:
        return [key_code(c) for c in layout["codes"]]
    codes = [0] * CODES
    for slot, keys in layout.get("slots", {}).items():
        s = int(slot)
        if not isinstance(keys, list):
            keys = [keys]
        for i, key in enumerate(keys):
            codes[3 * s + i] = key_code(key)
    return codes


def build(entry, ctx=None):
    out = bytearray()
    for layout in entry.get("layouts", []):
        out.append(layout["number"])
        out += bytes(layout_codes(layout))
    if entry.get("end", True):
        out.append(255)
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
