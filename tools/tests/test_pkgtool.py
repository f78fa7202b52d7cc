import glob
import importlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

import pkgtool

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PKGTOOL = os.path.join(TOOLS, "pkgtool.py")


def entry_types():
    """Every type a manifest entry can name: the modules of pkglib that build a file."""
    kinds = []
    for path in sorted(glob.glob(os.path.join(TOOLS, "pkglib", "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        if hasattr(importlib.import_module("pkglib." + name), "build"):
            kinds.append(name)
    return kinds


class Result:
    def __init__(self, returncode, stderr):
        self.returncode = returncode
        self.stderr = stderr


def run_pkgtool(folder, files):
    """pkgtool in this process: a refusal is a SystemExit whose text Python prints as it is."""
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"files": files}, f)
    try:
        return Result(pkgtool.main([os.path.join(folder, "manifest.json"), "-o", os.path.join(folder, "out")]), "")
    except SystemExit as e:
        return Result(1, str(e.code) + "\n")


class RefusalTest(unittest.TestCase):
    def assertOneLineRefusal(self, result, *words):
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_a_misspelt_field_is_refused_in_every_entry_type(self):
        kinds = entry_types()
        self.assertIn("level", kinds)
        with tempfile.TemporaryDirectory() as folder:
            for kind in kinds:
                with self.subTest(kind=kind):
                    result = run_pkgtool(folder, [{"name": "thing.bin", "type": kind, "lenght": 1}])
                    self.assertOneLineRefusal(result, "thing.bin", "'lenght'", kind)

    def test_a_misspelt_field_of_a_member_is_refused_and_its_container_fields_are_not(self):
        cases = [
            ({"type": "archive", "entries": [{"name": "a", "text": "x", "compression": "zlib"}]}, None),
            ({"type": "archive", "entries": [{"name": "a", "text": "x", "compresion": "zlib"}]}, "'compresion'"),
            ({"type": "recordstore", "records": [{"text": "x", "id": 3}]}, None),
            ({"type": "recordstore", "records": [{"text": "x", "idd": 3}]}, "'idd'"),
            ({"type": "concat", "parts": [{"text": "x", "prefix": "u16"}]}, None),
            ({"type": "splash", "pictures": [{"color": [0, 0, 0],
                                              "image": {"pattern": "flat", "width": 1, "height": 1,
                                                        "collor": 1}}]}, "'collor'"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for entry, refused in cases:
                with self.subTest(entry=entry):
                    result = run_pkgtool(folder, [dict(entry, name="c.bin")])
                    if refused is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertOneLineRefusal(result, refused)

    def test_a_missing_source_file_is_one_line_naming_it(self):
        cases = [
            {"name": "lvl.bin", "type": "level", "map": "level/missing.txt"},
            {"name": "a.bin", "type": "raw", "source": "missing.dat"},
            {"name": "s0.png", "type": "sheetpng", "sheet": "art/missing.json"},
            {"name": "allscripts1.bin", "type": "scripts", "modules": ["missing.asm"]},
            {"name": "allscripts1.bin", "type": "classfile", "source": "missing.asm"},
        ]
        with tempfile.TemporaryDirectory() as folder:
            for entry in cases:
                with self.subTest(entry=entry["type"]):
                    result = run_pkgtool(folder, [entry])
                    self.assertOneLineRefusal(result, entry["name"], "missing", "No such file")

    def test_the_command_prints_a_missing_source_in_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "manifest.json"), "w") as f:
                json.dump({"files": [{"name": "lvl.bin", "type": "level", "map": "nowhere.txt"}]}, f)
            result = subprocess.run([sys.executable, PKGTOOL, os.path.join(folder, "manifest.json"), "-o",
                                     os.path.join(folder, "out")], capture_output=True, text=True)
        self.assertOneLineRefusal(result, "manifest.json: level 'lvl.bin' (files[0]): cannot read nowhere.txt")

    def test_a_missing_manifest_is_one_line(self):
        result = subprocess.run([sys.executable, PKGTOOL, "/nonexistent/manifest.json", "-o", "/tmp/x"],
                                capture_output=True, text=True)
        self.assertOneLineRefusal(result, "/nonexistent/manifest.json")


class NamesFileTest(unittest.TestCase):
    def test_scripts_and_class_files_get_their_names_beside_them(self):
        cases = [
            ({"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm", "level/two.asm"]},
             {"main.asm": "start:\n yield\n", "level/two.asm": "again:\n yield\n goto again\n"},
             ["module 0 main.asm", "module 1 level/two.asm"]),
            ({"name": "allscripts1.bin", "type": "classfile", "source": "game.asm"},
             {"game.asm": ".globals 0\n.start main\n.class Player\n.class Coin\n"
                          ".native draw id=drawSprite args=3\n.method main locals=0 args=0\n    yield\n"},
             ["class 1 Player", "class 2 Coin", "method 1 draw", "method 2 main"]),
        ]
        for entry, sources, rows in cases:
            with self.subTest(entry["type"]), tempfile.TemporaryDirectory() as folder:
                for name, text in sources.items():
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(text)
                self.assertEqual(run_pkgtool(folder, [entry]).returncode, 0)
                out = os.path.join(folder, "out")
                with open(os.path.join(out, "allscripts1.names"), encoding="utf-8") as f:
                    lines = [line for line in f.read().splitlines() if not line.startswith("#")]
                size = os.path.getsize(os.path.join(out, "allscripts1.bin"))
                self.assertEqual(lines, [f"size {size}"] + rows)

    def test_the_constant_arrays_get_no_names_file(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "game.asm"), "w") as f:
                f.write(".globals 0\n.array a [1, 2]\n")
            entry = {"name": "allscripts1.arr", "type": "classfile", "source": "game.asm"}
            self.assertEqual(run_pkgtool(folder, [entry]).returncode, 0)
            self.assertEqual(os.listdir(os.path.join(folder, "out")), ["allscripts1.arr"])


if __name__ == "__main__":
    unittest.main()
