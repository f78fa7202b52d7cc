import unittest

from pkglib import objectset, rls, spritesheet


class ObjectSetTest(unittest.TestCase):
    def test_v6_image_entry_and_columns(self):
        data = objectset.build({"version": 6, "keywords": [{}, {}, {}],
                                "images": [{"x": 0xA10, "y": 0x320, "w": 0x530, "h": 0xB40, "keyword": 2}],
                                "sprites": [{"image": 5, "flip": 3, "anchor": [-2, 300]}]}, None)
        # lead, version, counts, keyword count, rle, 3 bit numbers, font byte
        head = 2 + 4 + 2 + 6 + 1
        self.assertEqual(data[head:head + 7], bytes([0x10, 0x20, 0x30, 0xA5, 0x40, 0x3B, 2]))
        self.assertEqual(data[head + 7:head + 13], bytes([0xFE, 0xFF, 0x2C, 0x01, 0x05, 0xC0]))

    def test_v5_sprite_signs_and_columns(self):
        data = objectset.build({"images": [{"x": 1, "w": 2}, {"x": 3, "w": 4}],
                                "sprites": [{"image": 0x123, "flip": 1, "anchor": [-6, 4]},
                                            {"image": 1, "anchor": [7, -1]}]}, None)
        head = 2 + 4 + 2 + 2 + 1
        self.assertEqual(data[head:head + 4], bytes([1, 3, 0, 0]))  # column 0, then column 1
        sprites = data[head + 10:head + 18]
        self.assertEqual(sprites, bytes([250, 7, 4, 255, 0x23, 1, 0x40 | 0x10 | 1, 0x80]))
        self.assertEqual(data[-1:], b"\n")

    def test_font_byte(self):
        for glyphs, fonts, byte in ((224, [1, 2, 3], 0x83), (192, [1, 2, 3], 0x03), (224, [], 0x80)):
            data = objectset.build({"glyphs": glyphs, "fonts": fonts, "keywords": []}, None)
            self.assertEqual(data[8], byte)
            self.assertEqual(len(data), 9 + 2 * len(fonts))


class RlsTest(unittest.TestCase):
    def test_layout_of_records_offsets_and_runs(self):
        data = rls.build({"flags": 3, "palette": [[1, 2, 3]],
                          "sprites": [{"width": 4, "paletteBase": -1, "rows": ["44 00 01 02 03", "c4 07"]}]},
                         None)
        self.assertEqual(data[:5], b"SPRT\x03")
        self.assertEqual(data[5:10], bytes([1, 0, 1, 2, 3]))
        self.assertEqual(data[10:12], bytes([1, 0]))
        self.assertEqual(data[12:18], bytes([0, 0, 0xFF, 0xFF, 4, 0]))  # record 0
        self.assertEqual(data[18:20], bytes([2, 0]))                    # closing record: K = 2
        self.assertEqual(data[24:30], bytes([0, 0, 0, 5, 0, 0]))        # 3-byte offsets
        self.assertEqual(data[30:33], bytes([7, 0, 0]))
        self.assertEqual(data[33:], bytes.fromhex("4400010203c407"))

    def test_sheet_runs_cover_each_row(self):
        sheet = {"colors": {"a": [9, 9, 9], "b": [8, 8, 8]},
                 "sprites": [{"rows": ["..aaaab.", "ab......"]}], "runs": "mixed"}
        rows = spritesheet.encode_rows(sheet, sheet["sprites"][0], 0)
        self.assertEqual(rows[0], bytes([0x02, 0xC4, 1, 0x41, 2, 0x01]))
        self.assertEqual(rows[1], bytes([0x88, 1, 2, 0, 0, 0, 0, 0, 0]))


if __name__ == "__main__":
    unittest.main()
