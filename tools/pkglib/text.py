"""text: a module's text table ("text.txt").

Layout, little-endian: u32 text size, u32 line count N, N + 1 offsets, then the character
block. The offsets are u16 when the text size is below 0x10000, else u32; offset i is where
line i's slot starts in the block and offset N is the block's size. A slot holds the line's
text in font codes, '|', then zero bytes up to the slot's end (room for longer texts).

Entry fields:
  "lines": a list of LINE; LINE is a string (each character one font code, so "\\u00aa2"
      is the font switch 0xAA '2') or {"text": str, "room": n} with room the characters the
      slot holds before its '|' (at least the text's length, at most 65535).
  "repeat": {"text": str, "count": n} appends count (0..65535) more lines of that text.
  "textSize": the text size field (default: the block's size); it alone picks the offset width.
  "count": the line count field (default: the number of lines).
  "offsets": a list that replaces the computed offsets (for broken files); with a text size
      below 0x10000 each fits 16 bits.
  "truncate": keep only this many bytes of the result.
"""
import struct

from pkglib.fields import TRUNCATE, U32, Either, Int, ListOf, Record, Refused, Text

# A line's characters are font codes, one byte each.
LINE_TEXT = Text(latin1=True, what="a text of 8-bit characters (font codes)")
ROOM = Int(0, 0xFFFF)
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {
    "lines": ListOf(Either(LINE_TEXT, Record({"text": LINE_TEXT, "room": ROOM}, what='a line {"text", "room"}'))),
    "repeat": Record({"text": LINE_TEXT, "count": Int(0, 0xFFFF)}, required=("text", "count"), what="a repeat"),
    "offsets": ListOf(U32),
    "count": U32,
    "textSize": U32,
    "truncate": TRUNCATE,
}


def slot(line):
    if isinstance(line, str):
        line = {"text": line}
    data = line.get("text", "").encode("latin-1")
    room = line.get("room", len(data))
    if room < len(data):
        raise Refused(f"{room} is less than the {len(data)} characters of the text", ("room",))
    return data + b"|" + bytes(room - len(data))


def build(entry, ctx=None):
    block = bytearray()
    offsets = []
    lines = list(entry.get("lines", []))
    if "repeat" in entry:
        lines += [entry["repeat"]["text"]] * entry["repeat"]["count"]
    for number, line in enumerate(lines):
        offsets.append(len(block))
        try:
            block += slot(line)
        except Refused as e:
            raise e.at("lines", number) from None
    offsets.append(len(block))
    if "offsets" in entry:
        offsets = entry["offsets"]
    count = entry.get("count", len(offsets) - 1)
    text_size = entry.get("textSize", len(block))
    # The text size alone picks the offsets' width: below 0x10000 they are 16-bit.
    wide = text_size >= 0x10000
    if not wide and max(offsets, default=0) > 0xFFFF:
        field = "textSize" if "textSize" in entry else "offsets"
        raise Refused(f"an offset of {max(offsets)} does not fit the 16-bit offsets of a text size below 65536 "
                      f"(the text size alone picks their width)", (field,))
    out = bytearray(struct.pack("<II", text_size, count))
    for offset in offsets:
        out += struct.pack("<I" if wide else "<H", offset)
    out += block
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
