import contextlib
import io
import json
import os
import tempfile
import unittest

import pkgtool

FONT = {"colors": {"w": [255, 255, 255]}, "glyphs": {"count": 192, "chars": {
    "A": {"rows": ["w"]}, "B": {"rows": ["w"]}, "0": {"rows": ["w"]}}}}


def build(folder, files, sources=None):
    """pkgtool over the files: (exit code, its message or its warnings, whether it wrote the folder)."""
    for name, text in (sources or {}).items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"files": files}, f)
    out = os.path.join(folder, "out")
    stderr = io.StringIO()
    try:
        with contextlib.redirect_stderr(stderr):
            code = pkgtool.main([os.path.join(folder, "manifest.json"), "-o", out])
        text = stderr.getvalue()
    except SystemExit as e:
        code, text = 1, str(e.code)
    wrote = os.path.isdir(out) and bool(os.listdir(out))
    return code, text, wrote


def settings(**fields):
    return dict({"name": "_set.bin", "type": "settings"}, **fields)


def scripts(*modules):
    return {"name": "allscripts1.bin", "type": "scripts", "modules": list(modules)}


class RecordAreaTest(unittest.TestCase):
    def test_scripts_that_use_the_record_area_need_its_setting(self):
        cases = [
            ("rms_set 5, 0\n", {}, "rms_set"),
            ("rms_get l0, 1\n", {"recordAreaSize": 0}, "rms_get"),
            ("rms_copy_to_code 0, here, 0, 1, 1\nhere: .byte 0\n", {}, "rms_copy_to_code"),
            ("rms_set 5, 0\n", {"recordAreaSize": 4}, None),
            ("rms_resize 8\nrms_set 5, 0\n", {}, None),
            ("rms_save\nrms_load\n", {}, None),
            ("set_word g0, 1\n", {}, None),
        ]
        for source, fields, refused in cases:
            with self.subTest(source=source, fields=fields), tempfile.TemporaryDirectory() as folder:
                code, text, wrote = build(folder, [settings(**fields), scripts("m.asm")], {"m.asm": source})
                if refused is None:
                    self.assertEqual(code, 0, text)
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(f"m.asm:1: {refused} uses the record area", text)
                    self.assertIn('"recordAreaSize"', text)
                    self.assertFalse(wrote, "a refused package is not written")

    def test_settings_built_another_way_are_not_judged(self):
        with tempfile.TemporaryDirectory() as folder:
            code, text, _ = build(folder, [{"name": "_set.bin", "type": "raw", "hex": "00"}, scripts("m.asm")],
                                  {"m.asm": "rms_set 5, 0\n"})
            self.assertEqual(code, 0, text)


class GlyphTest(unittest.TestCase):
    def warnings(self, files, sources, system_font=0):
        font = {"name": "spr.bin", "type": "objectset", "sheets": [{"sheet": "font.json"}], "fonts": [32768]}
        text = {"name": "text.txt", "type": "text",
                "lines": ["", "AB 0", "ABC", "XYZ", "A|B\u00aa1$(NAME)", "B$(KEY)"]}
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "font.json"), "w") as f:
                json.dump(FONT, f)
            code, text, _ = build(folder, [settings(useSystemFont=system_font), font, text] + files, sources)
            self.assertEqual(code, 0, text)
            return [line.split("warning: ", 1)[1] for line in text.splitlines() if "warning" in line]

    def test_a_drawn_line_with_a_glyph_no_font_has_is_named(self):
        cases = [
            ("a drawn line", "draw_text 3, 0, 0\ndraw_text 4, 0, 0\n",
             ['text.txt line 2 "ABC" (drawn at m.asm:2): no sprite font of the package has a glyph for \'C\'']),
            ("a line that no script draws", "set_word l0, 5\n", []),
            ("a name for the line", ".equ LINE, 5\ndraw_text_number LINE, 7, 0, 0\n",
             ['text.txt line 3 "XYZ" (drawn at m.asm:2): no sprite font of the package has a glyph for '
              "'X', 'Y', 'Z'"]),
            ("a line chosen at run time", "set_word l0, 5\ndraw_text l0, 0, 0\n", []),
            ("in-text codes, bars and a constant without a value", "draw_text 6, 0, 0\n", []),
            ("a constant's value", 'const_set "KEY", "AQ"\ndraw_text 7, 0, 0\n',
             ['text.txt line 5 "B$(KEY)" (drawn at m.asm:2): no sprite font of the package has a glyph for '
              "'Q'"]),
        ]
        for what, source, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.warnings([scripts("m.asm")], {"m.asm": source}), expected)

    def test_the_system_font_draws_everything(self):
        self.assertEqual(self.warnings([scripts("m.asm")], {"m.asm": "draw_text 5, 0, 0\n"}, system_font=1), [])

    def test_a_class_file_that_draws_a_pushed_line_is_checked(self):
        source = (".globals 8\n.start main\n.native draw id=drawTextLine args=5\n"
                  ".method main locals=1 args=0\n"
                  "    push 5\n    load_global 6\n    push 1\n    shr\n    push 8\n    push 1\n    push 1\n"
                  "    call_static draw\n"
                  "    load_local 0\n    push 0\n    push 0\n    push 0\n    push 0\n    call_static draw\n"
                  "    yield\n")
        found = self.warnings([{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"}], {"p.asm": source})
        self.assertEqual(found, ['text.txt line 3 "XYZ" (drawn at p.asm:12): no sprite font of the package has a '
                                 "glyph for 'X', 'Y', 'Z'"])
