import unittest

from pkglib import level


class LevelTest(unittest.TestCase):
    def test_byte_cells_with_attributes(self):
        data = level.build({"cells": [[1, "2h"], ["63hv", "0v"]], "tileWidth": 8,
                            "tileHeight": 12, "attributes": [[0, -1], [5, 1]]})
        self.assertEqual(data, bytes([2, 2, 8, 12, 1, 1, 0x42, 0xFF, 0x80, 1, 0, 0xFF, 5, 1]))

    def test_wide_sizes_and_16_bit_cells(self):
        data = level.build({"pattern": {"width": 288, "height": 16, "tiles": 5}, "cellFormat": 2})
        self.assertEqual(data[:8], bytes([0, 0x20, 0x01, 0x10, 0x00, 16, 16, 2]))
        self.assertEqual(len(data), 8 + 288 * 16 * 2 + 1)
        self.assertEqual(data[8 + 2 * 289:8 + 2 * 290], bytes([4, 0]))  # x 1, y 1: (1 + 3) % 5
        self.assertEqual(level.build({"cells": [["5hv"]], "cellFormat": 2})[5:7], bytes([5, 0xC0]))
        self.assertEqual(level.build({"cells": [[1]], "wide": True})[:5], bytes([0, 1, 0, 1, 0]))

    def test_botlay_has_no_attribute_flag(self):
        self.assertEqual(level.build({"cells": [[3]], "layer": "botlay"}),
                         bytes([1, 1, 16, 16, 1, 3]))
        self.assertEqual(level.build({"cells": [[3]], "truncate": 4}), bytes([1, 1, 16, 16]))

    def test_bad_input_is_refused(self):
        for entry in ({"cells": [[64]]}, {"cells": [["5x"]]}, {"cells": [[1, 2], [3]]},
                      {"cells": [[1]], "attributes": [[1, 2]]}, {"cells": [[1]], "layer": "top"},
                      {"cells": [[16384]], "cellFormat": 2}):
            with self.assertRaises(SystemExit, msg=str(entry)):
                level.build(entry)


if __name__ == "__main__":
    unittest.main()
