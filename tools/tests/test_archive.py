import gzip
import os
import struct
import tempfile
import unittest
import zlib

import pkgtool
from pkglib import archive


def directory(data):
    """Parses a built archive back into (count, [(name, offset, size, flag)], D)."""
    (count,) = struct.unpack_from("<I", data, 0)
    pos = 4
    entries = []
    for _ in range(count):
        length = data[pos]
        name = data[pos + 1:pos + 1 + length].decode("latin-1")
        pos += 1 + length
        entries.append((name,) + struct.unpack_from("<III", data, pos))
        pos += 12
    return count, entries, pos


class ArchiveTest(unittest.TestCase):
    def setUp(self):
        self.ctx = pkgtool.Context(os.path.dirname(os.path.abspath(__file__)))

    def test_layout_of_two_raw_entries(self):
        data = archive.build({"entries": [{"name": "a", "text": "xyz"},
                                          {"name": "bcd", "hex": "01 02"}]}, self.ctx)
        count, entries, end = directory(data)
        self.assertEqual(count, 2)
        self.assertEqual(end, 34)
        self.assertEqual(entries, [("a", 0, 3, 0), ("bcd", 3, 2, 0)])
        self.assertEqual(data[34:], b"xyz\x01\x02")

    def test_compressed_entries_inflate_to_the_member(self):
        text = "tile data " * 50
        data = archive.build({"entries": [
            {"name": "Z.bin", "text": text, "compression": "zlib"},
            {"name": "G.bin", "text": text, "compression": "gzip", "gap": 3},
        ]}, self.ctx)
        _, entries, end = directory(data)
        (zname, zoff, zsize, zflag), (gname, goff, gsize, gflag) = entries
        self.assertEqual((zname, zsize, zflag), ("Z.bin", len(text), 1))
        self.assertEqual((gname, gsize, gflag), ("G.bin", len(text), 1))
        self.assertEqual(zlib.decompressobj().decompress(data[end + zoff:]), text.encode())
        self.assertEqual(data[end + goff - 3:end + goff], b"\0\0\0")
        self.assertEqual(data[end + goff:end + goff + 2], b"\x1f\x8b")
        self.assertEqual(gzip.decompress(data[end + goff:]), text.encode())

    def test_members_are_built_through_their_own_type(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "src.bin"), "wb") as f:
                f.write(b"\x10\x20")
            ctx = pkgtool.Context(folder)
            data = archive.build({"entries": [{"name": "s", "type": "raw", "source": "src.bin"}]}, ctx)
            self.assertEqual(data[-2:], b"\x10\x20")

    def test_damage_fields(self):
        data = archive.build({"count": 0x7FFFFFFF, "entries": [
            {"name": "a", "text": "x", "size": 0xFFFFFFF0, "offset": 99, "flag": 7}]}, self.ctx)
        self.assertEqual(struct.unpack_from("<I", data)[0], 0x7FFFFFFF)
        self.assertEqual(struct.unpack_from("<III", data, 6), (99, 0xFFFFFFF0, 7))
        self.assertEqual(len(archive.build({"entries": [{"name": "a", "text": "xyz"}],
                                            "truncate": 5}, self.ctx)), 5)

    def test_bad_input_is_refused(self):
        for entry in ({"entries": [{"name": "n" * 256}]},
                      {"entries": [{"name": "a", "compression": "lzma"}]}):
            with self.assertRaises(SystemExit):
                archive.build(entry, self.ctx)

    def test_empty_archive_is_four_zero_bytes(self):
        self.assertEqual(archive.build({}, self.ctx), b"\0\0\0\0")


if __name__ == "__main__":
    unittest.main()
