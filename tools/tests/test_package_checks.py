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


# The picture of keyword 0 of the object set "spr.bin", without which loading the set fails.
SPR_PICTURE = {"name": "spr0.png", "type": "raw", "hex": "00"}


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
            code, text, _ = build(folder, [settings(useSystemFont=system_font), font, SPR_PICTURE, text] + files,
                                  sources)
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


class FontLayoutTest(unittest.TestCase):
    """A font's glyph g is sprite first + g, with sprite first + g + 192 drawn over it wherever
    both are not empty: the sheets' order decides what a font draws."""

    def test_a_font_that_draws_another_sheet_or_starts_inside_its_own_is_named(self):
        art = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r"]}, {"rows": ["rr"]}, {"rows": ["r"]}]}
        red = {"colors": {"w": [255, 0, 0]}, "glyphs": FONT["glyphs"]}  # the same glyphs in red
        blank = {"glyphs": {"count": 192}}
        own = [{"rows": ["r"]}] * 2  # the entry's own sprites, laid out by hand
        # (what, the sheets in order (name or inline), fonts, the entry's own sprites, warnings)
        cases = [
            ("a font sheet followed by another font's sheet", ["art.json", "font.json", "red.json"],
             [32771, 32963], [],
             ["spr.bin: font entry 0 (32771, first sprite 3) draws sprites 211 to 229 of the sheet 'red.json' "
              "over its glyphs: glyph g of a font is sprite first + g, drawn with sprite first + g + 192 over it "
              "as a second layer wherever both are not empty (the 32768 flag changes only the spacing)"]),
            ("a font one sprite inside its sheet", ["art.json", "font.json"], [32772], [],
             ["spr.bin: font entry 0 (32772, first sprite 4) starts 1 sprite(s) inside the sheet 'font.json' "
              "(sprites 3 to 194): each character draws the glyph 1 after its own; a font entry is the number of "
              "its glyph sheet's first sprite (32768 + it for the spacing of the first layer alone): 32771 starts "
              "it at the sheet 'font.json'"]),
            ("a font one sprite before its sheet, with the flag", ["art.json", "font.json"], [32770], [],
             ["spr.bin: font entry 0 (32770, first sprite 2) starts 2 sprite(s) inside the sheet 'art.json' "
              "(sprites 0 to 2), which is no glyph sheet: its characters draw that sheet's sprites; a font entry "
              "is the number of its glyph sheet's first sprite (32768 + it for the spacing of the first layer "
              "alone): 32771 starts it at the sheet 'font.json'"]),
            ("a font one sprite before its sheet, without the flag", ["art.json", "font.json"], [2], [],
             ["spr.bin: font entry 0 (2, first sprite 2) starts 2 sprite(s) inside the sheet 'art.json' "
              "(sprites 0 to 2), which is no glyph sheet: its characters draw that sheet's sprites; a font entry "
              "is the number of its glyph sheet's first sprite (32768 + it for the spacing of the first layer "
              "alone): 3 starts it at the sheet 'font.json'"]),
            ("a font followed by the game's sprites", ["font.json", "many.json"], [0], [],
             ["spr.bin: font entry 0 (0, first sprite 0) draws sprites 208 to 208 of the sheet 'many.json'"]),
            ("a font whose empty glyphs meet the next sheet", ["font.json", "art.json"], [0], [], []),
            ("a font beyond the set's sprites", ["art.json"], [32771], [],
             ["spr.bin: font entry 0 (32771, first sprite 3) lies past the set's 3 sprites"]),
            ("the font's sheet last", ["art.json", "font.json"], [32771], [], []),
            ("an empty glyph sheet between two fonts", ["art.json", "font.json", blank, "red.json"],
             [32771, 33155], [], []),
            ("a second layer on purpose: a glyph sheet behind the font that is no font itself",
             ["font.json", "red.json"], [32768], [], []),
            ("a font among the entry's own sprites", ["font.json"], [32768], own, []),
        ]
        many = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r"]}] * 20}
        sources = {"art.json": art, "font.json": FONT, "red.json": red, "many.json": many}
        for what, sheets, fonts, sprites, warned in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                for name, sheet in sources.items():
                    with open(os.path.join(folder, name), "w") as f:
                        json.dump(sheet, f)
                entry = {"name": "spr.bin", "type": "objectset", "fonts": fonts,
                         "sheets": [{"sheet": sheet} for sheet in sheets]}
                if sprites:
                    entry.update(images=[{"w": 1, "h": 1}], sprites=[{"image": 0}] * len(sprites))
                code, text, _ = build(folder, [settings(), entry, SPR_PICTURE])
                self.assertEqual(code, 0, text)
                found = [line.split("warning: ", 1)[1] for line in text.splitlines() if "warning: " in line]
                self.assertEqual(len(found), len(warned), found)
                for expected in warned:
                    self.assertTrue(any(line.startswith(expected) for line in found), (expected, found))


def module_with(*lines):
    return "".join(line + "\n" for line in lines)


KEYMAP = {"name": "k.map", "type": "keymap", "layouts": [{"number": 0, "slots": {"19": ["left"]}}]}
LEVEL = {"name": "level.bin", "type": "level", "cells": [[0]]}
OBJECT_SET = {"name": "spr.bin", "type": "raw", "hex": "00"}
TILES = {"name": "tiles.png", "type": "raw", "hex": "00"}
SOUND_FILE = {"name": "0", "type": "raw", "hex": "00"}
NETPACK = {"name": "auto1.gz", "type": "netpackfile", "id": 1,
           "body": {"files": [{"name": "gone.bin", "hex": "00"}]}}


TEXT = {"name": "text.txt", "type": "text", "lines": [""]}
# A class file that names the object set "spr" and loads the module (loadModule at p.asm:14).
CLASS_LOAD = ([{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"}],
              {"font.json": json.dumps(FONT),
               "p.asm": ".globals 8\n.start main\n.native objects id=setObjectSetName args=2\n"
                        ".native load id=loadModule args=4\n.string spr \"spr\"\n.method main locals=0 args=0\n"
                        "    push @spr\n    push 0\n    call_static objects\n    push 1\n    push 1\n    push 1\n"
                        "    push 1\n    call_static load\n    yield\n"})


def font_set(keywords=None, keyword=0):
    """The object set "spr.bin" of one font, the sheet font.json, drawn from the keyword given."""
    entry = {"name": "spr.bin", "type": "objectset", "sheets": [{"sheet": "font.json", "keyword": keyword}],
             "fonts": [32768]}
    return dict(entry, keywords=keywords) if keywords is not None else entry


def with_font(*lines):
    """The module m.asm of the lines, with the font sheet that font_set draws."""
    return module_with(*lines) if lines else "end\n", {"font.json": json.dumps(FONT)}


def sound_map(ids, sounds):
    return {"name": "s.map", "type": "soundmap", "ids": ids, "sounds": sounds}


def class_file(*lines):
    source = (".globals 8\n.start main\n"
              ".native key id=isKeyHeld args=1\n.native sound id=playSound args=1\n"
              ".native objects id=setObjectSetName args=2\n"
              '.string spr "spr"\n.string gone "gone"\n'
              ".method main locals=0 args=0\n") + module_with(*lines) + "    yield\n"
    return [{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"}], {"p.asm": source}


def scripts_of(module):
    """(files, sources) of a row's scripts: the text of m.asm (module 0, with modules 1 to 3 that
    only end), (that text, more sources), or a class file's (files, sources)."""
    if isinstance(module, str):
        module = (module, {})
    if isinstance(module[0], str):
        # The later modules place the camera, as a package with a map does (told otherwise).
        return [scripts("m.asm", *["e.asm"] * 3)], {"m.asm": module[0], "e.asm": "camera_jump_cell 0, 0\nend\n",
                                                    **module[1]}
    return module


class PackageCheckTest(unittest.TestCase):
    """What the scripts name with constants, against the settings and the files of the package:
    refused (the package runs wrong from the start) or warned (a part of it does nothing), each
    with its place."""

    def test_what_the_scripts_name_is_checked_against_the_package(self):
        prelude = {"p.inc": ".var score, g12\n.equ LEFT, 19\n"}
        prelude_scripts = dict(scripts("m.asm"), prelude="p.inc")
        # (what, extra files, the module m.asm or (files, sources), refusal, warnings): the refusal and
        # each warning is a text that the message holds; None and [] expect none.
        cases = [
            ("a global past g7 without the setting", [], module_with("set_word l0, 1", "set_word g8, 1"),
             'm.asm:2: g8 lies beyond the globals of the scripts: _set.bin gives 8, g0 to g7 '
             '("windowedGlobalsBase" 0 + 8',
             []),
            ("a prelude's name for a global past g7", [prelude_scripts], (module_with("inc score"), prelude),
             "m.asm:1: score (g12) lies beyond the globals", []),
            ("a global past the setting's base + 8", [settings(windowedGlobalsBase=20)],
             module_with("set_word g27, 1", "set_word g28, 1"), "m.asm:2: g28 lies beyond", []),
            ("a raw variable number of a global", [], module_with("set_word $9, 1"), "m.asm:1: $9 (g9)", []),
            ("globals the setting gives", [settings(windowedGlobalsBase=52)],
             module_with("set_word g59, 1", "set_word w7, 1"), None, []),
            ("g7 and the windowed globals without the setting", [], module_with("set_word g7, w7"), None, []),
            ("a local past the default count", [], module_with("set_word l15, 1", "set_word l16, 1"),
             'm.asm:2: l16 is local 16, beyond the locals of an object: _set.bin gives 16, l0 to l15 '
             '("localVariableCount" 16), and each use of a local past them logs "IndexOutOfBounds in CBuffer", reads 0 '
             'and keeps nothing written; set "localVariableCount" in the settings entry (17 or more)', []),
            ("the other object's local past the setting's count", [settings(localVariableCount=20)],
             module_with("set_word o19, 1", "set_word o20, 1", "set_word l30, 1"),
             "m.asm:2: o20 is the other object's local 20, beyond the locals of an object (and 1 more uses of "
             "locals past 19): _set.bin gives 20", []),
            ("a raw variable number and a prelude's name of a local", [prelude_scripts],
             (module_with("set_word $76, 1"), {"p.inc": ".var speed, l16\n"}), "m.asm:1: $76 (l16) is local 16", []),
            ("locals the setting gives", [settings(localVariableCount=60)], module_with("set_word l59, o59"), None, []),

            ("a keyword picture the package lacks", [font_set(keywords=[{}, {}], keyword=1), SPR_PICTURE],
             with_font('set_object_set "spr"'), None,
             ["spr.bin: keyword 1 is the picture 'spr1.png' (its sprites: the sheet 'font.json'), which the package "
              "lacks: loading the set ends the program with \"Could not load object set: spr\"; add a \"sheetpng\" "
              "entry of the keyword's sheet named \"spr1.png\""]),
            ("a keyword picture of a device that draws run-length sprites", [settings(rleDevice=1), font_set()],
             with_font(), None, ["spr.bin: keyword 0 is the picture 'spr0.rls' (its sprites: the sheet 'font.json'), "
                                 'which the package lacks: loading the set ends the program with "Could not load '
                                 'object set: spr"; add an "rls" entry']),
            ("a keyword of a bit, a named keyword and one never active",
             [font_set(keywords=[{"bit": 3}, {"name": "inner"}, {"bit": 40}])], with_font(), None,
             ["spr.bin: keyword 0 is the picture 'spr0.png' (its sprites: the sheet 'font.json'), which the package "
              "lacks: loading the set while its bit 3 is active ends the program"]),
            ("a sheet drawn from a keyword the set lacks", [font_set(keyword=2), SPR_PICTURE], with_font(), None,
             ["spr.bin: the sheet 'font.json' draw from keyword 2, but the set has 1 keyword(s) (0 to 0): they "
              "draw nothing"]),
            ("keyword pictures in the package and its archive", [font_set(keywords=[{}, {}], keyword=1), SPR_PICTURE,
                                                                 {"name": "res.bar", "type": "archive",
                                                                  "entries": [{"name": "SPR1.png", "hex": "00"}]}],
             with_font(), None, []),

            ("a module load whose font set has no text file", [font_set(), SPR_PICTURE],
             with_font('set_object_set "spr"', "load_module 1"), None,
             ['m.asm:2: load_module 1 loads the module\'s object set (spr.bin), and its sprite font needs the text '
              'file, but the package has no text.txt and no script names another: the load ends the program with '
              '"Unable to initialize text"; add a "text" entry named "text.txt"']),
            ("a module load whose set has no font", [dict(font_set(), fonts=[]), SPR_PICTURE],
             with_font('set_object_set "spr"', "load_module 1"), None, []),
            ("a class file's module load whose font set has no text file", [font_set(), SPR_PICTURE],
             CLASS_LOAD,
             None, ["p.asm:14: loadModule loads the module's object set (spr.bin), and the class machine's fonts need "
                    "the text file, but the package has no text.txt"]),
            ("a class file's module load of a set without a font", [dict(font_set(), fonts=[]), SPR_PICTURE],
             CLASS_LOAD,
             None, ["p.asm:14: loadModule loads the module's object set (spr.bin), and the class machine's fonts"]),
            ("a module load with the text file", [font_set(), SPR_PICTURE, TEXT],
             with_font('set_object_set "spr"', "load_module 1"), None, []),
            ("a text file a script names and the package lacks", [font_set(), SPR_PICTURE, TEXT],
             with_font('set_object_set "spr"', 'set_text_file "lang.txt"', "load_module 1"), None,
             ['m.asm:2: set_text_file "lang.txt" names the text file \'lang.txt\', which the package lacks']),
            ("a module load with a font set that no script names", [font_set(), SPR_PICTURE],
             with_font("load_module 1"), None, []),

            ("a key test without k.map", [], module_with("call_if_held 5, done", "if_key_held 20, done",
                                                        "done:", "end"),
             None, ["m.asm:1: call_if_held tests key slot 5 (and 1 more), but the package has no k.map"]),
            ("a negative key test", [], module_with("if_key_pressed -19, done", "done:", "end"),
             None, ["m.asm:1: if_key_pressed tests key slot 19"]),
            ("a layout switch without k.map", [], module_with("set_key_mapping 2"), None,
             ["m.asm:1: set_key_mapping switches the key layout, but the package has no k.map"]),
            ("a key test with k.map", [KEYMAP], module_with("call_if_held 19, done", "done:", "end"), None, []),
            ("the stylus and the space bar need no k.map", [],
             module_with("if_key_pressed 32, done", "if_key_held 33, done", "done:", "end"), None, []),
            ("a key chosen at run time", [], module_with("if_key_held l0, done", "done:", "end"), None, []),
            ("a prelude's name for the key", [prelude_scripts],
             (module_with("call_if_held LEFT, done", "done:", "end"), prelude), None,
             ["m.asm:1: call_if_held tests key slot 19"]),
            ("a library's key test", [dict(scripts("m.asm"), library="l.inc")],
             (module_with("set_word l0, 1", "end"), {"l.inc": module_with("sub:", "    call_if_held 19, sub")}), None,
             ["l.inc:2: call_if_held tests key slot 19"]),
            ("a class file's key test without k.map", [], class_file("    push 19", "    call_static key", "    pop"),
             None, ["p.asm:10: isKeyHeld tests key slot 19"]),

            ("a sound without s.map", [], module_with("snd_play 0"), None,
             ["m.asm:1: snd_play 0 plays a sound, but the package has no s.map"]),
            ("a sound id s.map does not map", [sound_map([0], 1), SOUND_FILE], module_with("snd_play 0", "snd_play 1"),
             None, ["m.asm:2: snd_play 1: s.map maps only the sound ids 0 to 0"]),
            ("an s.map without ids", [sound_map([], 0)], module_with("snd_play 0"), None,
             ["m.asm:1: snd_play 0: s.map maps no sound id"]),
            ("an id mapped past the sounds s.map lists", [sound_map([0, 3], 1), SOUND_FILE], module_with("snd_play 1"),
             None, ["m.asm:1: snd_play 1: s.map maps id 1 to sound 3, but lists only 1 sound files"]),
            ("an id mapped to a file the package lacks", [sound_map([0], 1)], module_with("snd_play 0"), None,
             ["m.asm:1: snd_play 0: s.map maps id 0 to the sound file '0', which the package lacks"]),
            ("a sound s.map maps to its file, and a stop", [sound_map([0], 1), SOUND_FILE],
             module_with("snd_play 0", "snd_play -1"), None, []),
            ("sound files s.map lists and the package lacks, one of them played", [sound_map([0, 1, 2], 3), SOUND_FILE],
             module_with("snd_play 1"), None,
             ["m.asm:1: snd_play 1: s.map maps id 1 to the sound file '1', which the package lacks",
              "s.map lists 3 sound file(s), '0' to '2', but the package lacks '2': that sound does not load and the "
              "ids mapped to it play nothing"]),
            ("sound files s.map lists and the package lacks, none played", [sound_map([0], 3), SOUND_FILE],
             module_with("end"), None, ["s.map lists 3 sound file(s), '0' to '2', but the package lacks '1', '2': "
                                        "those sounds do not load"]),
            ("a class file's sound", [sound_map([0], 1), SOUND_FILE], class_file("    push 2", "    call_static sound"),
             None, ["p.asm:10: playSound 2: s.map maps only the sound ids 0 to 0"]),

            ("an object set the package lacks", [OBJECT_SET],
             module_with('set_object_set "gone"', 'set_object_set "spr"'),
             None, ["m.asm:1: set_object_set \"gone\" names the object set 'gone.bin', which the package lacks"]),
            ("a level and a tile set the package lacks", [],
             module_with('set_level_data "Gone"', 'set_module_name "gone"'), None,
             ["m.asm:1: set_level_data \"Gone\" names the level 'gone.bin'",
              "m.asm:2: set_module_name \"gone\" names the tile set 'gone.png' or 'gone.bmp'"]),
            ("files of the package, of its archive, and none", [
                LEVEL, TILES, OBJECT_SET,
                {"name": "res.bar", "type": "archive", "entries": [{"name": "Other.bin", "hex": "00"}]}],
             module_with('set_object_set "spr"', 'set_level_data "level"', 'set_module_name "tiles"',
                         'set_level_data "other"', 'set_module_name "*"', 'set_level_data ""'), None, []),
            ("a file of a netpackage that the manifest holds", [NETPACK], module_with('set_object_set "gone"'),
             None, []),
            ("a class file's object set", [OBJECT_SET],
             class_file("    push @gone", "    push 0", "    call_static objects",
                        "    push @spr", "    push 0", "    call_static objects"),
             None, ["p.asm:11: setObjectSetName \"gone\" names the object set 'gone.bin'"]),

            ("a module load that names no tile set", [LEVEL], module_with('set_object_set "spr"', "load_module 1"),
             None, ["m.asm:2: load_module 1 gives the new module no tile set, so no map",
                    "m.asm:1: set_object_set \"spr\" names the object set"]),
            ("a tile set named only on another path", [TILES],
             module_with("set_word l0, 1", "yield", "load_module 1", "other:", 'set_module_name "tiles"',
                         "load_module 2"),
             None, ["m.asm:3: load_module 1 gives the new module no tile set"]),
            ("a tile set named before the load", [LEVEL, TILES],
             module_with('set_module_name "tiles"', "load_module 1"), None, []),
            ("a load behind a branch in a module that names the tile set on the other path", [TILES],
             module_with("goto_if_eq 1, named", "load_module 1", "named:", 'set_module_name "tiles"',
                         "load_module 2"), None, ["m.asm:2: load_module 1 gives the new module no tile set"]),
            ("a round-two load after set_level_data, in a module that names the tile set for a replay",
             [LEVEL, TILES],
             module_with("play:", "yield", "test_eq g1, 0", "goto_if_eq 1, play", "test_eq g1, 1",
                         "goto_if_eq 1, replay", 'set_level_data "level"', "load_module 2", "end",
                         "replay:", 'set_module_name "tiles"', "load_module 1"),
             None, ["m.asm:8: load_module 2 gives the new module no tile set"]),
            ("a subroutine that names every file before each load", [LEVEL, TILES],
             module_with("goto_if_eq 1, two", "call names", "load_module 1", "two:", "call names",
                         "load_module 2", "names:", 'set_module_name "tiles"', "return"), None, []),
            ("a subroutine that names the tile set on one of its paths", [LEVEL, TILES],
             module_with("call names", "load_module 1", "names:", "goto_if_eq 1, done",
                         'set_module_name "tiles"', "done:", "return"),
             None, ["m.asm:2: load_module 1 gives the new module no tile set"]),
            ("a key's call of the naming subroutine, which may not come", [LEVEL, TILES, KEYMAP],
             module_with("call_if_pressed 5, names", "load_module 1", "names:", 'set_module_name "tiles"',
                         "return"),
             None, ["m.asm:2: load_module 1 gives the new module no tile set"]),
            ("an object started after the names, a loop that names before each load, a switch table",
             [LEVEL, TILES],
             module_with('set_module_name "tiles"', "new loader", "end", "loader:", "switch_range g1, 1, 2, a, b, c",
                         "a:", "load_module 1", "b:", 'set_module_name "tiles"', "load_module 2", "c:",
                         'set_module_name "tiles"', "yield", "load_module 3"), None, []),
            ("an object started before the names, and a switch table's entry", [LEVEL, TILES],
             module_with("new loader", 'set_module_name "tiles"', "load_module 1", "loader:",
                         "switch_match g1, 1, 7, other", "end", "other:", "load_module 2"),
             None, ["m.asm:8: load_module 2 gives the new module no tile set"]),
            ("a jump through a variable ends what the check can follow", [LEVEL, TILES],
             module_with("goto g1", 'set_module_name "tiles"', "load_module 1", "load_module 2"), None, []),
            ("a module without a map on purpose", [LEVEL], module_with('set_module_name "*"', "load_module 1"),
             None, []),
            ("a level in the package's archive", [{"name": "res.bar", "type": "archive", "entries": [LEVEL]}],
             module_with("load_module 1"), None, ["m.asm:1: load_module 1 gives the new module no tile set"]),
            ("a package without maps", [], module_with("load_module 1"), None, []),

            ("a store named with its file's extension", [],
             module_with('rms_save_named "best.rs"', 'rms_load_named "best.rs"', 'rms_save_named "best"'), None,
             ['m.asm:1: rms_save_named: "best.rs" names the store whose file is "best.rs.rs", not the store "best" '
              '(a store is named without its file\'s ".rs")',
              'm.asm:2: rms_load_named: "best.rs" names the store whose file is "best.rs.rs"']),
            ("JSON commands and no json_alloc", [], module_with("json_new 0", "json_get_member 0, \"a\", 1"), None,
             ["m.asm:1: json_new uses JSON slot 0, but no script makes JSON slots (json_alloc N before the first JSON "
              "command): every JSON command does nothing"]),
            ("a JSON slot past what json_alloc makes", [],
             module_with("json_alloc 4", "json_new 3", "json_get_member 3, \"a\", 7", "json_append 3, 9"), None,
             ["m.asm:3: json_get_member uses JSON slot 7 (and 1 more uses of slots past them), but json_alloc 4 at "
              "m.asm:1 makes slots 0 to 3: a JSON command on a slot past them does nothing; give json_alloc 10 or more"]),
            ("JSON slots json_alloc makes, and slots in variables", [],
             module_with("json_alloc 8", "json_new 7", "json_to_text l0, 3"), None, []),
            ("a JSON slot count chosen at run time", [], module_with("json_alloc g1", "json_new 7"), None, []),

            ("a level whose scripts never place the camera", [LEVEL, TILES],
             ([scripts("m.asm")], {"m.asm": module_with('set_module_name "tiles"', "load_module 0")}), None,
             ['m.asm:1: set_module_name "tiles" gives the module a map, but no command script places the camera '
              '(camera_jump_cell, camera_jump_grid, camera_target, camera_target_cell, camera_to_object): until one '
              'runs after a load_module no cell of the map is drawn, and every frame is black where the level '
              'should be']),
            ("a level whose scripts place the camera", [LEVEL, TILES],
             ([scripts("m.asm")], {"m.asm": module_with('set_module_name "tiles"', "load_module 0",
                                                        "camera_target 0, 0")}), None, []),
            ("a tile set without a level file", [TILES],
             ([scripts("m.asm")], {"m.asm": module_with('set_module_name "tiles"', "load_module 0")}), None, []),
        ]
        for what, extra, module, refused, warned in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                files, sources = scripts_of(module)
                own = {entry["name"] for entry in extra}
                files = [settings()] * ("_set.bin" not in own) + [f for f in files if f["name"] not in own] + extra
                code, text, wrote = build(folder, files, sources)
                if refused:
                    self.assertEqual(code, 1, text)
                    self.assertIn(refused, text)
                    self.assertFalse(wrote, "a refused package is not written")
                    continue
                self.assertEqual(code, 0, text)
                found = [line.split("warning: ", 1)[1] for line in text.splitlines() if "warning: " in line]
                self.assertEqual(len(found), len(warned), found)
                for expected in warned:
                    self.assertTrue(any(expected in line for line in found), (expected, found))


def http_class_file(*lines):
    """A class file that may install a netpackage (httpInstallNetpack declared), plays sound 2 and
    names the object set "gone"; the lines come first."""
    source = (".globals 8\n.start main\n"
              ".native install id=httpInstallNetpack args=2\n.native sound id=playSound args=1\n"
              ".native objects id=setObjectSetName args=2\n"
              '.string gone "gone"\n.wellknown 16..17 1\n'
              ".method main locals=0 args=0\n") + module_with(*lines) + module_with(
        "    push 2", "    call_static sound", "    push @gone", "    push 0", "    call_static objects", "    yield")
    return [{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"}], {"p.asm": source}


class DownloadCheckTest(unittest.TestCase):
    """A package that downloads netpackages keeps every check that a download cannot change, and
    one note says which warnings it left out and why."""

    def test_a_download_leaves_out_only_what_it_can_bring(self):
        sound = "snd_play 0 plays a sound, but the package has no s.map: nothing plays"
        gone = "set_object_set \"gone\" names the object set 'gone.bin', which the package lacks"
        # (what, module 0, module 1 or (files, sources) of a class file, warnings, the note's text or None)
        cases = [
            ("a download never reached, in module 1", module_with("snd_play 0", 'set_object_set "gone"', "end"),
             module_with("app_download 2, 1", "end"), ["m0.asm:1: " + sound, "m0.asm:2: " + gone], None),
            ("a download in module 0 before the names", module_with("app_download 2, 1", "snd_play 0",
                                                                    'set_object_set "gone"', "end"),
             "end\n", ["m0.asm:2: " + sound],
             "m0.asm:1: app_download may bring any file in place of the package's own, and the tool cannot see "
             "which: the files that modules name after a download may have come (object sets, levels, tile sets, "
             "text files, keyword pictures) are not checked, and 1 warning(s) of them are left out, the first: "
             "m0.asm:3: " + gone + ": the module load that uses it ends the program. Still checked: s.map and its "
             "sounds (read when the engine starts)"),
            ("names in module 1, after module 0's switch to the netpackage", module_with("app_start 1", "end"),
             module_with('set_module_name "gone"', "snd_play 0"), ["m1.asm:2: " + sound],
             "m0.asm:1: app_start may bring any file"),
            ("a store downloaded under the tile set's name", module_with('blob_download 2, "gone.png"',
                                                                         'set_module_name "gone"'),
             "end\n", [], None),
            ("a store downloaded under a name from the text", module_with("blob_download_text 2, 3",
                                                                          'set_module_name "gone"'),
             "end\n", [], "m0.asm:1: blob_download_text may bring any file"),
            ("a class file that declares httpInstallNetpack and never calls it", "", http_class_file(),
             ["p.asm:10: playSound 2 plays a sound, but the package has no s.map",
              "p.asm:13: setObjectSetName \"gone\" names the object set 'gone.bin', which the package lacks"], None),
            ("a class file that installs a netpackage", "",
             http_class_file("    push 0", "    push 1", "    call_static install", "    pop"),
             ["p.asm:14: playSound 2 plays a sound, but the package has no s.map"],
             "p.asm:11: httpInstallNetpack may bring any file"),
            ("a font set named in module 0, before module 1 downloads", module_with('set_object_set "spr"'),
             (module_with("app_download 2, 1", 'set_object_set "other"'), {"font.json": json.dumps(FONT)}),
             ["spr.bin: keyword 0 is the picture 'spr0.png'"], "m1.asm:1: app_download may bring any file"),
        ]
        for what, first, second, warned, note in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                if isinstance(second, tuple) and isinstance(second[0], list):
                    files, sources = second
                else:
                    second, more = second if isinstance(second, tuple) else (second, {})
                    files, sources = [scripts("m0.asm", "m1.asm")], {"m0.asm": first, "m1.asm": second, **more}
                if "font.json" in sources:
                    files.append(font_set())
                code, text, _ = build(folder, [settings()] + files, sources)
                self.assertEqual(code, 0, text)
                found = [line.split("warning: ", 1)[1] for line in text.splitlines() if "warning: " in line]
                self.assertEqual(len(found), len(warned), found)
                for expected in warned:
                    self.assertTrue(any(line.startswith(expected) for line in found), (expected, found))
                notes = [line.split("note: ", 1)[1] for line in text.splitlines() if "pkgtool: note: " in line]
                self.assertEqual(len(notes), int(note is not None), notes)
                if note:
                    self.assertTrue(notes[0].startswith(note), notes[0])
