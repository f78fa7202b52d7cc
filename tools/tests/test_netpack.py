import gzip
import os
import struct
import unittest

import pkgtool
from pkglib import netpack, netpackfile, netpackindex, recordstore


class NetpackTest(unittest.TestCase):
    def setUp(self):
        self.ctx = pkgtool.Context(os.path.dirname(os.path.abspath(__file__)))

    def test_blob_directory_and_offsets_point_past_it(self):
        png = b"\x89PNG\r\n\x1a\nrest"
        data = netpack.build({"files": [{"name": "A.txt", "text": "abc"}, {"name": "p.png", "hex": png.hex()}]},
                             self.ctx)
        self.assertEqual(struct.unpack_from("<H", data)[0], 2)
        self.assertEqual(data[2:8], b"\x05a.txt")
        off_a, size_a = struct.unpack_from("<II", data, 8)
        record_a_end = 16
        self.assertEqual(gzip.decompress(data[record_a_end + off_a:record_a_end + off_a + size_a]), b"abc")
        self.assertEqual(data[16:22], b"\x05p.png")
        off_p, size_p = struct.unpack_from("<II", data, 22)
        self.assertEqual(data[30 + off_p:30 + off_p + size_p], png)
        self.assertEqual(30 + off_p, 30 + size_a)  # the PNG follows the first file's data

    def test_damage_fields(self):
        data = netpack.build({"count": 9, "files": [{"name": "x", "text": "q", "store": "raw", "offset": 0,
                                                     "size": 0xFFFFFFFF}]}, self.ctx)
        self.assertEqual(data, bytes.fromhex("0900 01 78 00000000 ffffffff 71"))

    def test_package_file_formats(self):
        body = {"files": []}
        f1 = netpackfile.build({"id": 7, "version": 2001, "pkgname": "Game", "extra": 3, "body": body}, self.ctx)
        self.assertEqual(f1, bytes.fromhex("0100 07000000 d1070000 04") + b"Game" + bytes.fromhex("0300 0000"))
        f0 = netpackfile.build({"format": 0, "id": -5, "version": 1, "pkgname": "", "body": body}, self.ctx)
        self.assertEqual(f0, bytes.fromhex("0000 fbffffff 01000000 00 0000"))

    def test_index_wrapped_in_a_record_store(self):
        data = recordstore.build({"blob": {"type": "netpackindex",
                                           "entries": [{"name": "ab", "id": 1, "version": 2}]}}, self.ctx)
        index = data[16:]
        self.assertEqual(index, bytes.fromhex("00000000 01000000 0200 6162 01000000 02000000 ffffffff"))
        self.assertEqual(netpackindex.build({"format": 1, "count": 3}, self.ctx), bytes.fromhex("01000000 03000000"))


if __name__ == "__main__":
    unittest.main()
