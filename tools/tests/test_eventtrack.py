import unittest

from pkglib import eventtrack


class EventTrackTest(unittest.TestCase):
    def test_quantities(self):
        for value, encoded in [(0, b"\x00"), (0x7F, b"\x7f"), (0x80, b"\x81\x00"), (0x3FFF, b"\xff\x7f"),
                               (0x200000, b"\x81\x80\x80\x00")]:
            self.assertEqual(eventtrack.quantity(value), encoded)

    def test_file(self):
        data = eventtrack.build({"resolution": 96, "tempo": 120, "beatsPerBar": 3,
                                 "tracks": [{"id": 5, "events": [[10, 60], [20, 61], [200, 62]]},
                                            {"id": 9, "body": "01 02"}]}, None)
        self.assertEqual(data[:6], bytes([2, 2, 96, 120, 3, 0]))
        first = bytes([10, 60, 10, 61, 0x81, 0x34, 62, 0])
        self.assertEqual(data[6:9], bytes([5, len(first), 0]))
        self.assertEqual(data[9:9 + len(first)], first)
        self.assertEqual(data[9 + len(first):], bytes([9, 2, 0, 1, 2]))


if __name__ == "__main__":
    unittest.main()
