import importlib.util
import os
import tempfile
import unittest

import struct

from pkglib import scripts, splash

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ART = os.path.join(ROOT, "demo", "art")


class Ctx:
    def __init__(self, folder):
        self.folder = folder

    def read_source(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()


class DemoTest(unittest.TestCase):
    def test_committed_sheets_are_what_the_generator_draws(self):
        found = importlib.util.spec_from_file_location("draw_art", os.path.join(ART, "draw_art.py"))
        draw_art = importlib.util.module_from_spec(found)
        found.loader.exec_module(draw_art)
        with tempfile.TemporaryDirectory() as out:
            draw_art.main(["draw_art.py", out])
            for name in draw_art.SHEETS:
                with open(os.path.join(out, name), encoding="utf-8") as drawn, \
                        open(os.path.join(ART, name), encoding="utf-8") as committed:
                    self.assertEqual(drawn.read(), committed.read(),
                                     f"demo/art/{name} is stale: run demo/art/draw_art.py")

    def test_prelude_goes_in_front_of_every_module(self):
        with tempfile.TemporaryDirectory() as folder:
            files = {"p.inc": ".equ SEVEN, 7\n.var count, g3\n",
                     "a.asm": "set_word count, SEVEN\nend\n",
                     "b.asm": "add count, SEVEN\nend\n",
                     "a_full.asm": ".equ SEVEN, 7\n.var count, g3\nset_word count, SEVEN\nend\n",
                     "b_full.asm": ".equ SEVEN, 7\n.var count, g3\nadd count, SEVEN\nend\n"}
            for name, text in files.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            ctx = Ctx(folder)
            with_prelude = scripts.build({"prelude": "p.inc", "modules": ["a.asm", "b.asm"]}, ctx)
            whole = scripts.build({"modules": ["a_full.asm", "b_full.asm"]}, ctx)
            self.assertEqual(with_prelude, whole)

    def test_splash_file_holds_its_pictures(self):
        class Images:
            def build(self, entry, member_fields=(), at=()):
                return entry["bytes"]

        data = splash.build({"pictures": [{"color": [1, 2, 3], "image": {"bytes": b"PNGDATA"}},
                                          {"color": [250, 0, 9], "image": None}]}, Images())
        self.assertEqual(data, struct.pack("<HB", 0, 2) + bytes([1, 2, 3]) + struct.pack("<i", 7) + b"PNGDATA"
                         + bytes([250, 0, 9]) + struct.pack("<i", 0))


if __name__ == "__main__":
    unittest.main()
