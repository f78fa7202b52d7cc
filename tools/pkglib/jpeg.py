"""jpeg: a small baseline JPEG picture of one flat colour (for fuzzing seeds and tests).

Every component is sampled 1x1 and quantised by 1; each 8x8 block codes only its DC value
(the first block of a component the level, the others no change) and an end of block. The
Huffman tables are the plainest that work: DC categories 0..11 as 4-bit codes, and one AC
symbol (end of block) as the 1-bit code 0.

Entry fields:
  "width", "height": the picture's size (default 16 x 16).
  "levels": one value per component, 0..255: [grey] or [Y, Cb, Cr] (default [128]).
  "truncate": keep only this many bytes of the result.
"""
import struct

from pkglib.fields import TRUNCATE, U8, Int, ListOf

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"width": Int(1, 0xFFFF), "height": Int(1, 0xFFFF), "levels": ListOf(U8, counts=(1, 3)),
          "truncate": TRUNCATE}


def _segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


class _Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self._emit(self.acc)
                self.acc = 0
                self.count = 0

    def _emit(self, byte):
        self.out.append(byte)
        if byte == 0xFF:
            self.out.append(0x00)

    def zeros(self, count):
        """count zero bits, whole bytes at once (a large flat picture is mostly these)."""
        while count and self.count:
            self.put(0, 1)
            count -= 1
        self.out += bytes(count // 8)
        self.put(0, count % 8)

    def finish(self):
        if self.count:
            self._emit(((self.acc << (8 - self.count)) | ((1 << (8 - self.count)) - 1)) & 0xFF)
            self.count = 0
        return bytes(self.out)


def build(entry, ctx):
    width = entry.get("width", 16)
    height = entry.get("height", 16)
    levels = entry.get("levels", [128])
    n = len(levels)

    out = bytearray(b"\xFF\xD8")
    out += _segment(0xDB, bytes([0]) + bytes([1] * 64))
    frame = struct.pack(">BHHB", 8, height, width, n)
    for c in range(n):
        frame += bytes([c + 1, 0x11, 0])
    out += _segment(0xC0, frame)
    dc_counts = [0, 0, 0, 12] + [0] * 12
    out += _segment(0xC4, bytes([0x00]) + bytes(dc_counts) + bytes(range(12)))
    ac_counts = [1] + [0] * 15
    out += _segment(0xC4, bytes([0x10]) + bytes(ac_counts) + bytes([0x00]))
    scan = bytes([n])
    for c in range(n):
        scan += bytes([c + 1, 0x00])
    out += _segment(0xDA, scan + bytes([0, 63, 0]))

    bits = _Bits()
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    for level in levels:
        diff = (level - 128) * 8
        category = abs(diff).bit_length()
        bits.put(category, 4)
        if category:
            bits.put(diff if diff > 0 else diff + (1 << category) - 1, category)
        bits.put(0, 1)
    # Every later block repeats its neighbour: category 0 (0000) and an end of block (0).
    bits.zeros((blocks - 1) * len(levels) * 5)
    out += bits.finish()
    out += b"\xFF\xD9"
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
