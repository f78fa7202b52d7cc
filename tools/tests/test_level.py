import os
import tempfile
import unittest

from pkglib import level
from tests.checked import checked_build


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
                checked_build("level", entry)

    def test_text_map_with_legend(self):
        class Ctx:
            def __init__(self, folder):
                self.folder = folder

            def read_source(self, name):
                with open(os.path.join(self.folder, name), "rb") as f:
                    return f.read()

        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "m.txt"), "w") as f:
                f.write(".#\r\no.\n\n")
            with open(os.path.join(folder, "bad.txt"), "w") as f:
                f.write(".#\n.\n")
            ctx = Ctx(folder)
            legend = {".": 0, "#": [3, 64], "o": [0, 20]}
            self.assertEqual(level.build({"map": "m.txt", "legend": legend}, ctx),
                             bytes([2, 2, 16, 16, 1, 0, 3, 0, 0, 1, 0, 64, 20, 0]))
            # Without attributes in the legend the flag is 0 and none follow.
            self.assertEqual(level.build({"map": "m.txt", "legend": {".": 1, "#": 2, "o": 3}}, ctx),
                             bytes([2, 2, 16, 16, 1, 1, 2, 3, 1, 0]))
            for entry in ({"map": "m.txt", "legend": {".": 0}}, {"map": "bad.txt", "legend": legend}):
                with self.assertRaises(SystemExit, msg=str(entry)):
                    level.build(entry, ctx)


if __name__ == "__main__":
    unittest.main()
