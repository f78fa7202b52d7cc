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

# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"layouts", "end", "truncate"})


KEY_NAMES = {
    "none": 0, "left": 1, "right": 2, "up": 3, "down": 4, "enter": 5,
    "soft1": 6, "soft2": 7, "back": 8, "talk": 9, "end": 10, "hash": 35, "star": 42,
}
for _d in range(10):
    KEY_NAMES[str(_d)] = 48 + _d

SLOTS = 27
CODES = SLOTS * 3


def key_code(key):
    if isinstance(key, int):
        if not 0 <= key <= 254:
            raise SystemExit(f"keymap: key code {key} out of range")
        return key
    if key not in KEY_NAMES:
        raise SystemExit(f"keymap: unknown key '{key}'")
    return KEY_NAMES[key]


def layout_codes(layout):
    if "codes" in layout:
        codes = [key_code(c) for c in layout["codes"]]
        if len(codes) != CODES:
            raise SystemExit(f"keymap: a layout holds {CODES} codes, not {len(codes)}")
        return codes
    codes = [0] * CODES
    for slot, keys in layout.get("slots", {}).items():
        s = int(slot)
        if not 0 <= s < SLOTS:
            raise SystemExit(f"keymap: slot {s} is not 0..{SLOTS - 1}")
        if isinstance(keys, (str, int)):
            keys = [keys]
        if len(keys) > 3:
            raise SystemExit(f"keymap: slot {s} holds at most three keys")
        for i, key in enumerate(keys):
            codes[3 * s + i] = key_code(key)
    return codes


def build(entry, ctx=None):
    out = bytearray()
    for layout in entry.get("layouts", []):
        number = int(layout["number"])
        if not 0 <= number <= 254:
            raise SystemExit(f"keymap: layout number {number} is not 0..254")
        out.append(number)
        out += bytes(layout_codes(layout))
    if entry.get("end", True):
        out.append(255)
    if "truncate" in entry:
        out = out[: max(0, int(entry["truncate"]))]
    return bytes(out)
