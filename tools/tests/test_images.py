"""The image writers: PNG rows survive filtering and chunking, GIF codes decode back to the
pixels (also with a full code table), BMP rows are stored bottom-up with padding."""
import struct
import unittest
import zlib

from pkglib import bmp, gif, png


class Ctx:
    manifest_dir = "."


def png_chunks(data):
    pos = 8
    out = []
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        out.append((kind, data[pos + 8:pos + 8 + length], data[pos + 8 + length:pos + 12 + length]))
        pos += 12 + length
    return out


def unfilter(raw, rowlen, step, height):
    rows, prev, pos = [], bytes(rowlen), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + rowlen])
        pos += 1 + rowlen
        for i in range(rowlen):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            pred = [0, a, b, (a + b) // 2, png._paeth(a, b, c)][kind]
            line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = bytes(line)
    return rows


def gif_decode_codes(data, min_code):
    """A plain LZW decoder (the reader's rules: table stops growing at 4096)."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    width, acc, bits, pos = min_code + 1, 0, 0, 0
    table, prev, out = None, None, []

    def reset():
        return {i: bytes([i]) for i in range(clear)}

    while True:
        while bits < width:
            acc |= data[pos] << bits
            pos += 1
            bits += 8
        code = acc & ((1 << width) - 1)
        acc >>= width
        bits -= width
        if code == clear:
            table, prev, width = reset(), None, min_code + 1
            continue
        if code == end:
            return out
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code in table else prev + prev[:1]
            if len(table) + 2 < 4096:
                table[len(table) + 2] = prev + entry[:1]
                if len(table) + 2 >= (1 << width) and width < 12:
                    width += 1
        out += entry
        prev = entry


class PngTest(unittest.TestCase):
    def test_every_filter_and_split_round_trips(self):
        for ct, depth, channels in [(2, 8, 3), (6, 16, 4), (3, 2, 1)]:
            for flt in [0, 1, 2, 3, 4, "cycle"]:
                entry = {"colorType": ct, "bitDepth": depth, "pattern": "noise", "width": 7,
                         "height": 5, "filter": flt, "idatSplit": 3, "palette": [[0, 0, 0]] * 4}
                data = png.build(entry, Ctx())
                chunks = png_chunks(data)
                self.assertEqual(chunks[0][0], b"IHDR")
                self.assertEqual(chunks[-1][0], b"IEND")
                idat = b"".join(c[1] for c in chunks if c[0] == b"IDAT")
                self.assertTrue(all(len(c[1]) <= 3 for c in chunks if c[0] == b"IDAT"))
                bits = channels * depth
                rowlen = (7 * bits + 7) // 8
                rows = unfilter(zlib.decompress(idat), rowlen, max(1, bits // 8), 5)
                _, _, pix = png.pixlib.pixel_rows(entry, channels, (1 << depth) - 1)
                want = [png.pack_row([s for px in r for s in px], depth) for r in pix]
                self.assertEqual(rows, want, (ct, depth, flt))

    def test_crc_trailing_and_header_options(self):
        entry = {"pattern": "ramp", "width": 2, "height": 2, "badCrc": True, "trailing": "abcd",
                 "ihdrLength": 12, "interlace": 1}
        data = png.build(entry, Ctx())
        self.assertTrue(data.endswith(b"\xab\xcd"))
        kind, body, crc = png_chunks(data[:-2])[0]
        self.assertEqual(len(body), 12)
        self.assertNotEqual(struct.unpack(">I", crc)[0], zlib.crc32(kind + body))


class GifTest(unittest.TestCase):
    def decode(self, data):
        pos = 13
        if data[10] & 0x80:
            pos += 3 * (2 << (data[10] & 7))
        while data[pos] == 0x21:
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
        self.assertEqual(data[pos], 0x2C)
        flags = data[pos + 9]
        pos += 10
        if flags & 0x80:
            pos += 3 * (2 << (flags & 7))
        min_code = data[pos]
        pos += 1
        stream = bytearray()
        while data[pos]:
            stream += data[pos + 1:pos + 1 + data[pos]]
            pos += data[pos] + 1
        return gif_decode_codes(bytes(stream), min_code)

    def test_codes_decode_to_the_pixels(self):
        for defer in (False, True):
            entry = {"pattern": "noise", "width": 300, "height": 90, "seed": 5,
                     "globalPalette": [[i, i, i] for i in range(256)], "deferClear": defer,
                     "extensions": [{"label": 254, "text": "x" * 200, "subBlock": 200}]}
            data = gif.build(entry, Ctx())
            _, _, rows = gif.pixlib.pixel_rows(entry, 1, 255)
            want = bytes(px[0] for row in rows for px in row)
            self.assertEqual(bytes(self.decode(data)), want)

    def test_header_fields(self):
        data = gif.build({"version": "87a", "pattern": "flat", "width": 3, "height": 2}, Ctx())
        self.assertEqual(data[:6], b"GIF87a")
        self.assertEqual(struct.unpack("<HH", data[6:10]), (3, 2))
        self.assertEqual(data[10] & 0x80, 0)
        self.assertEqual(data[-1], 0x3B)


class BmpTest(unittest.TestCase):
    def test_layout(self):
        entry = {"grid": ["ab", "ba", "aa"], "legend": {"a": 1, "b": 2},
                 "palette": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "gap": 5, "clrUsed": 3,
                 "clrImportant": 0, "padByte": 0xEE}
        data = bmp.build(entry, Ctx())
        offset, = struct.unpack("<I", data[10:14])
        self.assertEqual(offset, 54 + 12 + 5)
        self.assertEqual(data[54:58], bytes([3, 2, 1, 0]))
        self.assertEqual(struct.unpack("<ii", data[18:26]), (2, 3))
        rows = [data[offset + 4 * i:offset + 4 * i + 4] for i in range(3)]
        self.assertEqual(rows, [b"\x01\x01\xee\xee", b"\x02\x01\xee\xee", b"\x01\x02\xee\xee"])


if __name__ == "__main__":
    unittest.main()
