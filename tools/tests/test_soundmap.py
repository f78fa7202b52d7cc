import unittest

from pkglib import soundmap
from tests.checked import checked_build


class SoundMapTest(unittest.TestCase):
    def test_layout(self):
        self.assertEqual(soundmap.build({"ids": [1, 0, 1], "sounds": 2}, None), bytes([3, 1, 0, 1, 2, 0, 0]))
        self.assertEqual(soundmap.build({}, None), bytes([0, 0]))
        self.assertEqual(soundmap.build({"ids": [0], "sounds": 1, "flags": [7]}, None), bytes([1, 0, 1, 7]))

    def test_refused(self):
        for entry in ({"ids": [256]}, {"sounds": 256}, {"ids": list(range(256))}, {"sounds": 2, "flags": [0]}):
            with self.assertRaises(SystemExit):
                checked_build("soundmap", entry)


if __name__ == "__main__":
    unittest.main()
