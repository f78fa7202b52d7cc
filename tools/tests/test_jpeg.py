import struct
import unittest

from pkglib import jpeg


class JpegLayoutTest(unittest.TestCase):
    def test_frame_header_and_markers(self):
        data = jpeg.build({"width": 33, "height": 17, "levels": [90, 200, 60]}, None)
        self.assertEqual(data[:2], b"\xFF\xD8")
        self.assertEqual(data[-2:], b"\xFF\xD9")
        sof = data.index(b"\xFF\xC0")
        precision, height, width, count = struct.unpack_from(">BHHB", data, sof + 4)
        self.assertEqual((precision, height, width, count), (8, 17, 33, 3))


if __name__ == "__main__":
    unittest.main()
