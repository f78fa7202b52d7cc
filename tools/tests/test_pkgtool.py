import contextlib
import importlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

import pkgtool
from pkglib import fields

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PKGTOOL = os.path.join(TOOLS, "pkgtool.py")


class Result:
    def __init__(self, returncode, stderr, warnings=""):
        self.returncode = returncode
        self.stderr = stderr
        self.warnings = warnings  # what pkgtool printed besides a refusal


def run_pkgtool(folder, files):
    """pkgtool in this process: a refusal is a SystemExit whose text Python prints as it is."""
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"files": files}, f)
    printed = io.StringIO()
    try:
        with contextlib.redirect_stderr(printed):
            code = pkgtool.main([os.path.join(folder, "manifest.json"), "-o", os.path.join(folder, "out")])
        return Result(code, "", printed.getvalue())
    except SystemExit as e:
        return Result(1, str(e.code) + "\n", printed.getvalue())


def package_files(folder):
    """{name: bytes} of the package folder pkgtool wrote."""
    out = os.path.join(folder, "out")
    files = {}
    for root, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                files[os.path.relpath(os.path.join(root, name), out)] = f.read()
    return files


class RefusalTest(unittest.TestCase):
    def assertOneLineRefusal(self, result, *words):
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_an_unknown_field_is_one_warning_in_every_entry_type_and_changes_nothing(self):
        kinds = fields.types()
        self.assertIn("level", kinds)
        with tempfile.TemporaryDirectory() as folder:
            for kind in kinds:
                with self.subTest(kind=kind):
                    plain = run_pkgtool(folder, [{"name": "thing.bin", "type": kind}])
                    built = package_files(folder) if plain.returncode == 0 else None
                    result = run_pkgtool(folder, [{"name": "thing.bin", "type": kind, "lenght": 1}])
                    self.assertEqual((result.returncode, result.stderr), (plain.returncode, plain.stderr))
                    if built is not None:
                        self.assertEqual(package_files(folder), built)
                    told = [line for line in result.warnings.splitlines() if "'lenght'" in line]
                    self.assertEqual(len(told), 1, result.warnings)
                    self.assertTrue(told[0].startswith("pkgtool: warning: "), told[0])
                    self.assertIn(f"manifest.json: {kind} 'thing.bin' (files[0]): unknown field 'lenght' in a '{kind}' "
                                  f"entry is left out; ", told[0])
                    self.assertNotIn("Traceback", result.warnings + result.stderr)

    def test_an_unknown_field_inside_an_entry_or_a_source_is_one_warning_naming_the_nearest_known_one(self):
        sheet = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r"]}]}
        sound = {"notes": [[440, 10]]}
        flat = {"pattern": "flat", "width": 1, "height": 1}
        cases = [
            # (entry, the entry without its unknown field, {source: value}, the warning's words)
            ({"type": "archive", "entries": [{"name": "a", "text": "x", "compresion": "zlib"}]},
             {"type": "archive", "entries": [{"name": "a", "text": "x"}]}, {},
             "field 'entries[0]': unknown field 'compresion' in a 'raw' entry is left out; did you mean "
             "'compression'?"),
            ({"type": "recordstore", "records": [{"text": "x", "idd": 3}]},
             {"type": "recordstore", "records": [{"text": "x"}]}, {},
             "field 'records[0]': unknown field 'idd' in a 'raw' entry is left out; did you mean 'id'?"),
            ({"type": "splash", "pictures": [{"color": [0, 0, 0], "image": dict(flat, collor=1)}]},
             {"type": "splash", "pictures": [{"color": [0, 0, 0], "image": flat}]}, {},
             "field 'pictures[0].image': unknown field 'collor' in "),
            ({"type": "settings", "loadingBar": {"insett": 2}}, {"type": "settings", "loadingBar": {}}, {},
             "field 'loadingBar': unknown field 'insett' in a loading bar is left out; did you mean 'inset'?"),
            ({"type": "sheetpng", "sheet": "sheet.json"}, None, {"sheet.json": dict(sheet, comment="the hero")},
             "sheet.json: unknown field 'comment' in a sprite sheet is left out; the nearest known field is "),
            ({"type": "objectset", "sheets": [{"sheet": "sheet.json"}]}, None,
             {"sheet.json": dict(sheet, sprites=[{"rows": ["r"], "comment": "hero"}])},
             "field 'sheets[0]': sheet.json: field 'sprites[0]': unknown field 'comment' in a sprite is left out"),
            ({"type": "objectset", "sheets": [{"sheet": dict(sheet, comment="inline")}]},
             {"type": "objectset", "sheets": [{"sheet": sheet}]}, {},
             "field 'sheets[0].sheet': unknown field 'comment' in a sprite sheet is left out"),
            ({"type": "synth", "source": "sound.json"}, None, {"sound.json": dict(sound, comment="coin")},
             "sound.json: unknown field 'comment' in a sound is left out"),
        ]
        for entry, plain, sources, words in cases:
            with self.subTest(words), tempfile.TemporaryDirectory() as folder:
                def write(values):
                    for name, value in values.items():
                        with open(os.path.join(folder, name), "w") as f:
                            json.dump(value, f)
                write({"sheet.json": sheet, "sound.json": sound})
                self.assertEqual(run_pkgtool(folder, [dict(plain or entry, name="x.bin")]).returncode, 0)
                before = package_files(folder)
                write(sources)
                result = run_pkgtool(folder, [dict(entry, name="x.bin")])
                self.assertEqual(result.returncode, 0, result.stderr)
                told = [line for line in result.warnings.splitlines() if "unknown field" in line]
                self.assertEqual(len(told), 1, result.warnings)
                self.assertTrue(told[0].startswith("pkgtool: warning: "), told[0])
                self.assertIn(f"manifest.json: {entry['type']} 'x.bin' (files[0]): {words}", told[0])
                self.assertEqual(package_files(folder), before)

    def test_a_source_that_several_entries_read_tells_its_unknown_field_once(self):
        sheet = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r"]}], "comment": "the hero"}
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "sheet.json"), "w") as f:
                json.dump(sheet, f)
            result = run_pkgtool(folder, [{"name": "spr.bin", "type": "objectset", "sheets": [{"sheet": "sheet.json"}]},
                                          {"name": "spr0.png", "type": "sheetpng", "sheet": "sheet.json"},
                                          {"name": "spr.rls", "type": "rls", "sheet": "sheet.json"}])
        self.assertEqual(result.returncode, 0, result.stderr)
        told = result.warnings.splitlines()
        self.assertEqual(len(told), 1, told)
        self.assertIn("manifest.json: objectset 'spr.bin' (files[0]): field 'sheets[0]': sheet.json: unknown field "
                      "'comment' in a sprite sheet is left out", told[0])

    def test_container_fields_of_members_are_known(self):
        cases = [
            {"type": "archive", "entries": [{"name": "a", "text": "x", "compression": "zlib"}]},
            {"type": "recordstore", "records": [{"text": "x", "id": 3}]},
            {"type": "concat", "parts": [{"text": "x", "prefix": "u16"}]},
        ]
        with tempfile.TemporaryDirectory() as folder:
            for entry in cases:
                with self.subTest(entry=entry):
                    result = run_pkgtool(folder, [dict(entry, name="c.bin")])
                    self.assertEqual((result.returncode, result.warnings), (0, ""), result.stderr)

    def test_a_value_of_the_wrong_kind_is_refused_naming_its_entry_field_and_what_it_takes(self):
        flat = {"pattern": "flat", "width": 1, "height": 1}
        nested = {"hex": "00"}
        for _ in range(400):  # deeper than the checks could follow entries inside entries
            nested = {"type": "concat", "parts": [nested]}
        cases = [
            # A wrong type.
            ("wrong type", {"type": "synth", "notes": [["A5", 100]]},
             ["field 'notes[0][0]' (frequency)", '"A5" is not a number; give 0..20000 Hz']),
            ("wrong type", {"type": "settings", "loadingBar": {"inset": "2"}},
             ["field 'loadingBar.inset'", '"2" is not a number; give -2147483648..2147483647']),
            ("wrong type", {"type": "level", "cells": [[1]], "wide": "yes"}, ["field 'wide'", "is not true or false"]),
            ("wrong type", {"type": "objectset", "sheets": {"sheet": "a.json"}},
             ["field 'sheets'", 'is not a list, each item a sheet {"sheet", "keyword"}']),
            # Out of range.
            ("out of range", {"type": "level", "map": "m.txt", "legend": {"#": [2, 300]}},
             ["field 'legend[\"#\"][1]' (attribute)", "300 lies outside -128..127"]),
            ("out of range", {"type": "synth", "volume": 101, "notes": []}, ["field 'volume'", "101 lies outside 0..100"]),
            ("out of range", {"type": "settings", "frameInterval": -40},
             ["field 'frameInterval'", "-40 lies outside 0..4294967295"]),
            ("out of range", {"type": "keymap", "layouts": [{"number": 0, "slots": {"27": "left"}}]},
             ["field 'layouts[0].slots'", 'the key "27" lies outside 0..26']),
            ("out of range", {"type": "png", "bitDepth": 4, "grid": ["a"], "legend": {"a": [16, 0, 0]}},
             ["field 'legend.a'", "a sample of this picture is 0..15"]),
            ("out of range", {"type": "objectset", "images": [{"x": 300}]},
             ["field 'images[0].x'", "does not fit a version-5 object set", '"version": 6']),
            # A value outside an enumeration.
            ("enumeration", {"type": "synth", "wave": "saw", "notes": []},
             ["field 'wave'", '"saw" is not one of "square", "triangle", "sine", "noise"']),
            ("enumeration", {"type": "level", "cells": [[1]], "layer": "top"}, ["field 'layer'", '"top" is not one of']),
            ("enumeration", {"type": "archive", "entries": [{"name": "a", "compression": "lzma"}]},
             ["field 'entries[0].compression'", '"lzma" is not one of "stored", "zlib", "gzip"']),
            ("enumeration", {"type": "keymap", "layouts": [{"number": 0, "slots": {"5": ["enter", "jump"]}}]},
             ["field 'layouts[0].slots[\"5\"][1]'", '"jump" is not one of "none", "left"']),
            # A wrong element of a list.
            ("list element", {"type": "text", "lines": ["", 5]},
             ["field 'lines[1]'", "5 is not a text of 8-bit characters (font codes), or a line"]),
            ("list element", {"type": "soundmap", "ids": [0, 256], "sounds": 1},
             ["field 'ids[1]'", "256 lies outside 0..255"]),
            ("list element", {"type": "text", "lines": ["\u4e2d"]}, ["field 'lines[0]'", "beyond the 8-bit"]),
            ("list element", {"type": "splash", "pictures": [{"image": dict(flat, value=[1, 2])}]},
             ["field 'pictures[0].image.value'", "holds 2 samples; a pixel of this picture has 3"]),
            ("list element", {"type": "recordstore", "records": [{"hex": "zz"}]},
             ["field 'records[0].hex'", '"zz" is not hex bytes']),
            # A required field left out.
            ("missing", {"type": "netpackfile"}, ["field 'id' is missing"]),
            ("missing", {"type": "classfile"}, ["field 'source' is missing"]),
            ("missing", {"type": "keymap", "layouts": [{"slots": {}}]},
             ["field 'layouts[0]'", "field 'number' is missing"]),
            ("missing", {"type": "png", "pattern": "ramp"}, ["field 'width' is missing"]),
            ("missing", {"type": "synth"}, ["field 'notes' is missing"]),
            ("list element", dict(nested, type="concat"), ["field 'parts[0].parts[0].", "more than 32 deep"]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "m.txt"), "w") as f:
                f.write("#\n")
            for what, entry, words in cases:
                with self.subTest(what, entry=entry):
                    kind = entry["type"]
                    result = run_pkgtool(folder, [{"name": "first", "type": "raw"}, dict(entry, name="x.bin")])
                    self.assertOneLineRefusal(result, f"manifest.json: {kind} 'x.bin' (files[1]): ", *words)

    def test_a_nul_in_a_file_name_and_two_entries_of_one_name_are_refused_naming_them(self):
        nul = "\u0000"
        cases = [
            ({"files": [{"name": f"a{nul}b", "hex": "00"}]},
             ["manifest.json: raw 'a\\u0000b' (files[0]): field 'name': \"a\\u0000b\" holds the NUL character "
              "(\\u0000) at 1, which no file name can"]),
            ({"files": [{"name": "a", "source": f"x{nul}.bin"}]}, ["raw 'a' (files[0]): field 'source'", "NUL"]),
            ({"files": [{"name": "allscripts1.bin", "type": "scripts", "modules": ["m.asm", f"{nul}.asm"]}]},
             ["scripts 'allscripts1.bin' (files[0]): field 'modules[1]'", "NUL character (\\u0000) at 0"]),
            ({"files": [{"name": "s.bin", "type": "objectset", "sheets": [{"sheet": f"art{nul}"}]}]},
             ["objectset 's.bin' (files[0]): field 'sheets[0].sheet'", "NUL"]),
            ({"files": [{"name": "r.bar", "type": "archive", "entries": [{"name": f"x{nul}", "hex": "00"}]}]},
             ["archive 'r.bar' (files[0]): field 'entries[0].name'", "NUL"]),
            ({"from": f"base{nul}.json", "files": []}, ["manifest.json: field 'from'", "NUL"]),
            ({"files": [{"name": "a.bin", "hex": "00"}, {"name": "b", "hex": "00"}, {"name": "a.bin", "hex": "01"}]},
             ["manifest.json: raw 'a.bin' (files[2]): field 'name': raw 'a.bin' (files[0]) writes the file 'a.bin' "
              "too, and this entry would replace it; give each entry its own name"]),
            ({"files": [{"name": "lvl/a.bin", "hex": "00"}, {"name": "lvl/a.bin", "type": "text", "lines": []}]},
             ["text 'lvl/a.bin' (files[1]): field 'name': raw 'lvl/a.bin' (files[0]) writes the file"]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "m.asm"), "w") as f:
                f.write("end\n")
            for manifest, words in cases:
                with self.subTest(manifest=manifest):
                    with open(os.path.join(folder, "manifest.json"), "w") as f:
                        json.dump(manifest, f)
                    try:
                        result = Result(pkgtool.main([os.path.join(folder, "manifest.json"), "-o",
                                                      os.path.join(folder, "out")]), "")
                    except SystemExit as e:
                        result = Result(1, str(e.code) + "\n")
                    self.assertOneLineRefusal(result, *words)

    def test_an_inherited_entry_of_the_same_name_is_replaced_on_purpose(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "base.json"), "w") as f:
                json.dump({"files": [{"name": "a.bin", "hex": "00"}, {"name": "b.bin", "hex": "02"}]}, f)
            with open(os.path.join(folder, "manifest.json"), "w") as f:
                json.dump({"from": "base.json", "files": [{"name": "a.bin", "hex": "01"}]}, f)
            self.assertEqual(pkgtool.main([os.path.join(folder, "manifest.json"), "-o", os.path.join(folder, "out")]), 0)
            self.assertEqual(package_files(folder), {"a.bin": b"\x01", "b.bin": b"\x02"})

    def test_a_source_that_is_not_what_its_entry_takes_is_refused_naming_the_file(self):
        sheet = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r.", ".r"]}]}
        cases = [
            ("sheet.json", json.dumps(dict(sheet, sprites=[{"rows": ["rx"]}])),
             {"type": "sheetpng", "sheet": "sheet.json"},
             ["sheet.json: field 'sprites[0].rows[0]'", "'x' at column 1 is not a key of \"colors\""]),
            ("sheet.json", json.dumps(dict(sheet, colors={"r": [255, 0]})), {"type": "rls", "sheet": "sheet.json"},
             ["sheet.json: field 'colors.r'", "holds 2 items; give 3"]),
            ("font.json", json.dumps({"colors": {}, "glyphs": {"count": 192, "chars": {"\u00ff": {}}}}),
             {"type": "objectset", "sheets": [{"sheet": "font.json"}]},
             ["field 'sheets[0]': font.json: field 'glyphs.chars", "code 255", "32..223"]),
            ("sheet.json", '{"colors": {', {"type": "sheetpng", "sheet": "sheet.json"},
             ["sheet.json: not JSON: line 1 column"]),
            ("sound.json", json.dumps({"wave": "saw", "notes": []}), {"type": "synth", "source": "sound.json"},
             ["sound.json: field 'wave'", '"saw" is not one of']),
            ("sound.json", json.dumps([[440, 100]]), {"type": "synth", "source": "sound.json"},
             ["sound.json: ", "is not a sound"]),
            ("map.txt", "#.\n#x\n", {"type": "level", "map": "map.txt", "legend": {"#": 1, ".": 0}},
             ["map.txt line 2 column 2: 'x' is not in the entry's \"legend\""]),
            ("map.txt", "#.\n#\n", {"type": "level", "map": "map.txt", "legend": {"#": 1, ".": 0}},
             ["map.txt line 2: 1 characters, where the first line has 2"]),
            ("map.txt", b"#\xff\n", {"type": "level", "map": "map.txt", "legend": {"#": 1}},
             ["map.txt: not UTF-8 text: byte 1 is 0xff"]),
            ("game.asm", b"; caf\xe9\n", {"type": "scripts", "modules": ["game.asm"]},
             ["game.asm: not UTF-8 text: byte 5 is 0xe9"]),
            ("game.asm", b"; caf\xe9\n", {"type": "classfile", "source": "game.asm"},
             ["game.asm: not UTF-8 text: byte 5 is 0xe9"]),
            ("inner.txt", b"\xff", {"type": "archive", "entries": [{"name": "a", "type": "level", "map": "inner.txt"}]},
             ["field 'entries[0]': inner.txt: not UTF-8 text"]),
            ("sheet.json", "[" * 100000 + "]" * 100000, {"type": "sheetpng", "sheet": "sheet.json"},
             ["sheet.json: its lists and objects hold one another too deep to read"]),
            ("sound.json", None, {"type": "synth", "source": "sound.json"}, ["cannot read sound.json: Is a directory"]),
        ]
        for name, text, entry, words in cases:
            with self.subTest(name, entry=entry), tempfile.TemporaryDirectory() as folder:
                if text is None:  # a folder where the file should be
                    os.mkdir(os.path.join(folder, name))
                else:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
                result = run_pkgtool(folder, [dict(entry, name="x.bin")])
                self.assertOneLineRefusal(result, f"manifest.json: {entry['type']} 'x.bin' (files[0]): ", *words)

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


class FieldTextTest(unittest.TestCase):
    def test_every_field_of_a_type_is_named_in_its_module_text(self):
        # The module's docstring is where an author reads a type's fields, their ranges and defaults;
        # the image types leave their pixels to pkglib/pixels.py.
        pixels = importlib.import_module("pkglib.pixels")
        for kind in fields.types():
            module = importlib.import_module("pkglib." + kind)
            shared = pixels.PIXEL_FIELDS if "pixels.py" in module.__doc__ else {}
            with self.subTest(kind):
                for field in set(module.FIELDS) - set(shared):
                    self.assertRegex(module.__doc__, rf'"{field}"|\b{field}\b', field)


class NamesFileTest(unittest.TestCase):
    def test_scripts_and_class_files_get_their_names_beside_them(self):
        cases = [
            # The line table: each statement with bytes from its address on, a library's under
            # the library's own name.
            ({"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm", "level/two.asm"],
              "library": "lib.asm"},
             {"main.asm": "start:\n yield\n call sub\n", "level/two.asm": "again:\n yield\n goto again\n",
              "lib.asm": "; shared\nsub:\n .equ K, 3\n return\n"},
             ["module 0 main.asm", "module 1 level/two.asm",
              "source 0 main.asm", "line 0 0 0 2", "line 0 1 0 3", "source 1 lib.asm", "line 0 5 1 4",
              "source 2 level/two.asm", "line 1 0 2 2", "line 1 1 2 3", "line 1 5 1 4"]),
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
