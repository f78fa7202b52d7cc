import struct
import unittest

from pkglib import text, textconsts
from tests.checked import checked_build


class TextTableTest(unittest.TestCase):
    def test_slots_offsets_and_room(self):
        data = text.build({"lines": ["Hi", {"text": "you", "room": 5}, "\u00aa2A"]})
        size, count = struct.unpack_from("<II", data)
        block = b"Hi|" + b"you|\0\0" + b"\xaa2A|"
        self.assertEqual((size, count), (len(block), 3))
        self.assertEqual(struct.unpack_from("<4H", data, 8), (0, 3, 9, 13))
        self.assertEqual(data[16:], block)

    def test_repeat(self):
        data = text.build({"lines": ["a"], "repeat": {"text": "bc", "count": 2}})
        self.assertEqual(struct.unpack_from("<II", data), (8, 3))
        self.assertEqual(data[-8:], b"a|bc|bc|")

    def test_text_size_picks_the_offset_width(self):
        for size, width in ((0xFFFF, 2), (0x10000, 4)):
            data = text.build({"lines": ["a"], "textSize": size})
            self.assertEqual(len(data), 8 + 2 * width + 2, size)
            self.assertEqual(data[8 + width:8 + 2 * width], (2).to_bytes(width, "little"))

    def test_overrides_and_refusals(self):
        data = text.build({"lines": ["a"], "count": 7, "offsets": [0, 9], "truncate": 10})
        self.assertEqual(data, struct.pack("<IIH", 2, 7, 0))
        for entry in ({"lines": [{"text": "abc", "room": 2}]}, {"lines": ["\u4e2d"]}):
            with self.assertRaises(SystemExit):
                checked_build("text", entry)


class TextConstantsTest(unittest.TestCase):
    def test_layout(self):
        data = textconsts.build({"constants": [{"name": "AB", "value": -2}, {"name": "", "value": 7}]})
        self.assertEqual(data, struct.pack("<I", 2) + b"\x02\x00AB" + struct.pack("<i", -2)
                         + b"\x00\x00" + struct.pack("<i", 7))
        self.assertEqual(textconsts.build({"count": 0x10000000}), b"\x00\x00\x00\x10")


if __name__ == "__main__":
    unittest.main()
