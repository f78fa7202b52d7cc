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
    def files(self, **extra):
        font = {"name": "spr.bin", "type": "objectset", "sheets": [{"sheet": "font.json"}], "fonts": [32768]}
        return [settings(**extra.pop("settings", {})), font] + extra.pop("more", [])

    def warnings(self, files, sources=None):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "font.json"), "w") as f:
                json.dump(FONT, f)
            code, text, _ = build(folder, files, sources)
            self.assertEqual(code, 0, text)
            return [line for line in text.splitlines() if "warning" in line]

    def test_text_a_font_cannot_draw_is_named(self):
        cases = [
            ("the text file", {"more": [{"name": "text.txt", "type": "text", "lines": ["", "AB 0", "ABC"]}]},
             None, ["text.txt line 2 \"ABC\": no sprite font of the package has a glyph for 'C'"]),
            ("in-text codes, bars and constants", {"more": [{"name": "text.txt", "type": "text",
                                                             "lines": ["A|B\u00aa1$(NAME)"]}]}, None, []),
            ("loading_text", {"more": [scripts("m.asm")]}, {"m.asm": 'loading_text "BAD", 0, 0, 0\n'},
             ["m.asm:1 \"BAD\": no sprite font of the package has a glyph for 'D'"]),
            ("const_set's value", {"more": [scripts("m.asm")]}, {"m.asm": 'const_set "key", "AZ"\n'},
             ["m.asm:1 \"AZ\": no sprite font of the package has a glyph for 'Z'"]),
            ("a file name", {"more": [scripts("m.asm")]}, {"m.asm": 'set_object_set "spr"\n'}, []),
            ("the system font", {"settings": {"useSystemFont": 1},
                                 "more": [{"name": "text.txt", "type": "text", "lines": ["xyz"]}]}, None, []),
        ]
        for what, extra, sources, expected in cases:
            with self.subTest(what):
                found = self.warnings(self.files(**extra), sources)
                self.assertEqual([w.split("warning: ", 1)[1] for w in found], expected)

    def test_a_pool_string_made_into_a_string_is_checked(self):
        source = (".globals 1\n.start main\n.string ok \"AB\"\n.string bad \"AX\"\n.string file \"spr\"\n"
                  ".native set_text id=setStringFromConstant args=2\n.native name id=setTextName args=1\n"
                  ".method main locals=0 args=0\n"
                  "    push 0\n    push @ok\n    call_static set_text\n"
                  "    push 0\n    push @bad\n    call_static set_text\n"
                  "    push @file\n    call_static name\n    yield\n")
        found = self.warnings(self.files(more=[{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"}]),
                              {"p.asm": source})
        self.assertEqual(len(found), 1, found)
        self.assertIn("p.asm:14 \"AX\": no sprite font of the package has a glyph for 'X'", found[0])
