import unittest

from pkglib import keymap
from tests.checked import checked_build


class KeymapTest(unittest.TestCase):
    def test_records_and_end_byte(self):
        data = keymap.build({"layouts": [
            {"number": 0, "slots": {"19": "left", "5": ["enter", "5"], "26": ["hash", "star", 9]}},
            {"number": 2, "slots": {}},
        ]})
        self.assertEqual(len(data), 2 * 82 + 1)
        self.assertEqual(data[0], 0)
        self.assertEqual(data[1 + 57], 1)
        self.assertEqual(data[1 + 15:1 + 17], bytes([5, 53]))
        self.assertEqual(data[1 + 78:1 + 81], bytes([35, 42, 9]))
        self.assertEqual(data[82], 2)
        self.assertEqual(data[-1], 255)

    def test_raw_codes_no_end_and_truncate(self):
        codes = list(range(81))
        data = keymap.build({"layouts": [{"number": 4, "codes": codes}], "end": False})
        self.assertEqual(data, bytes([4]) + bytes(codes))
        self.assertEqual(len(keymap.build({"layouts": [{"number": 4, "codes": codes}],
                                           "truncate": 40})), 40)

    def test_bad_input_is_refused(self):
        for entry in ({"layouts": [{"number": 255}]},
                      {"layouts": [{"number": 0, "slots": {"27": "left"}}]},
                      {"layouts": [{"number": 0, "slots": {"1": ["1", "2", "3", "4"]}}]},
                      {"layouts": [{"number": 0, "slots": {"1": "nokey"}}]},
                      {"layouts": [{"number": 0, "codes": [1, 2]}]}):
            with self.assertRaises(SystemExit, msg=str(entry)):
                checked_build("keymap", entry)


if __name__ == "__main__":
    unittest.main()
