"""text: a module's text table ("text.txt").

Layout, little-endian: u32 text size, u32 line count N, N + 1 offsets, then the character
block. The offsets are u16 when the text size is below 0x10000, else u32; offset i is where
line i's slot starts in the block and offset N is the block's size. A slot holds the line's
text in font codes, '|', then zero bytes up to the slot's end (room for longer texts).

Entry fields:
  "lines": a list of LINE; LINE is a string (each character one font code, so "\\u00aa2"
      is the font switch 0xAA '2') or {"text": str, "room": n} with room the characters the
      slot holds before its '|' (at least the text's length).
  "repeat": {"text": str, "count": n} appends count more lines of that text.
  "textSize": the text size field (default: the block's size); it alone picks the offset width.
  "count": the line count field (default: the number of lines).
  "offsets": a list that replaces the computed offsets (for broken files).
  "truncate": keep only this many bytes of the result.
"""
import struct


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"lines", "repeat", "offsets", "count", "textSize", "truncate"})


def encode(text):
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError as e:
        raise SystemExit(f"text: '{text}' holds a character beyond the 8-bit font codes") from e


def slot(line):
    if isinstance(line, str):
        line = {"text": line}
    data = encode(line.get("text", ""))
    room = int(line.get("room", len(data)))
    if room < len(data):
        raise SystemExit(f"text: room {room} is less than the text '{line.get('text')}'")
    return data + b"|" + bytes(room - len(data))


def build(entry, ctx=None):
    block = bytearray()
    offsets = []
    lines = list(entry.get("lines", []))
    if "repeat" in entry:
        lines += [entry["repeat"]["text"]] * int(entry["repeat"]["count"])
    for line in lines:
        offsets.append(len(block))
        block += slot(line)
    offsets.append(len(block))
    if "offsets" in entry:
        offsets = [int(o) for o in entry["offsets"]]
    count = int(entry.get("count", len(offsets) - 1))
    text_size = int(entry.get("textSize", len(block)))
    wide = text_size >= 0x10000
    out = bytearray(struct.pack("<II", text_size & 0xFFFFFFFF, count & 0xFFFFFFFF))
    for offset in offsets:
        out += struct.pack("<I" if wide else "<H", offset)
    out += block
    if "truncate" in entry:
        out = out[: max(0, int(entry["truncate"]))]
    return bytes(out)
