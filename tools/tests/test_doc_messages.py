"""The messages of the package tool and the assemblers that the docs quote, each made by a case
that makes the mistake the doc describes: the doc holds the quote as it stands, and the tool
prints it ("..." in a quote stands for a part the doc leaves out)."""
import contextlib
import io
import json
import os
import re
import tempfile
import unittest

import pkgtool

DOCS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs")

SPRITES = {"colors": {"r": [255, 0, 0]}, "sprites": [{"rows": ["r"]}, {"rows": ["rr"]}, {"rows": ["r"]}]}


def font(chars, color=(255, 255, 255)):
    return {"colors": {"w": list(color)}, "glyphs": {"count": 192, "chars": {c: {"rows": ["w"]} for c in chars}}}


def lines(count, last):
    """A source whose line count holds last, after comment lines."""
    return "".join("; filler\n" for _ in range(count - 1)) + last + "\n"


def sprite_set(fonts, *sheets):
    return {"name": "sprites.bin", "type": "objectset", "fonts": fonts,
            "sheets": [{"sheet": sheet} for sheet in sheets]}


SETTINGS = {"name": "_set.bin", "type": "settings"}
LEVEL = {"name": "level.bin", "type": "level", "cells": [[0]]}
TILES = {"name": "tiles.png", "type": "raw", "hex": "00"}

# (doc, quote, files of the package: {path: text or JSON}, manifest entries)
CASES = [
    ("authoring.md", "game.asm:12: 200 = 200 lies outside -128..127",
     {"game.asm": lines(12, " draw_sprite 200")},
     [SETTINGS, {"name": "allscripts1.bin", "type": "scripts", "modules": ["game.asm"]}]),
    ("authoring.md", 'pkgtool: m.asm:2: g8 lies beyond the globals of the scripts: _set.bin gives 8, ...; set '
                     '"windowedGlobalsBase" in the settings entry (52 gives g0 to g59, ...)',
     {"m.asm": " set_word l0, 1\n set_word g8, 1\n"},
     [SETTINGS, {"name": "allscripts1.bin", "type": "scripts", "modules": ["m.asm"]}]),
    ("authoring.md", 'pkgtool: warning: scripts/game.asm:4: load_module 2 gives the new module no tile set, so no '
                     'map: ...; put set_module_name "NAME" before it ("*" for a module without a map)',
     {"scripts/start.asm": ' set_module_name "tiles"\n set_level_data "level"\n load_module 1\n',
      # A second round's load after set_level_data alone; the replay names the tile set.
      "scripts/game.asm": ' yield\n goto_if_eq 1, replay\n set_level_data "level"\n load_module 2\n end\n'
                          'replay:\n set_module_name "tiles"\n load_module 1\n',
      "scripts/end.asm": " end\n"},
     [SETTINGS, LEVEL, TILES,
      {"name": "allscripts1.bin", "type": "scripts",
       "modules": ["scripts/start.asm", "scripts/game.asm", "scripts/end.asm"]}]),
    ("authoring.md", "pkgtool: warning: sprites.bin: font entry 0 (32771, first sprite 3) draws sprites 211 to 229 of "
                     "the sheet 'art/red.json' over its glyphs: ...",
     {"art/sprites.json": SPRITES, "art/font.json": font("AB0"), "art/red.json": font("AB0", (255, 0, 0))},
     [SETTINGS, sprite_set([32771, 32963], "art/sprites.json", "art/font.json", "art/red.json")]),
    ("authoring.md", "pkgtool: warning: sprites.bin: font entry 0 (32772, first sprite 4) starts 1 sprite(s) inside "
                     "the sheet 'art/font.json' (sprites 3 to 194): ...",
     {"art/sprites.json": SPRITES, "art/font.json": font("AB0")},
     [SETTINGS, sprite_set([32772], "art/sprites.json", "art/font.json")]),
    ("authoring.md", 'pkgtool: warning: text.txt line 2 "ALL COINS" (drawn at scripts/game.asm:132): no sprite font '
                     "of the package has a glyph for 'A', 'I', 'L', 'N'",
     {"art/font.json": font("COS"), "scripts/game.asm": lines(132, " draw_text 4, 0, 0")},
     [SETTINGS, sprite_set([32768], "art/font.json"),
      {"name": "text.txt", "type": "text", "lines": ["", "SCORE", "ALL COINS"]},
      {"name": "allscripts1.bin", "type": "scripts", "modules": ["scripts/game.asm"]}]),
    ("command-scripts.md", "pkgtool: warning: manifest.json: settings '_set.bin' (files[0]): unknown field "
                           "'frameIntervall' in a 'settings' entry is left out; did you mean 'frameInterval'?",
     {}, [dict(SETTINGS, frameIntervall=40)]),
    ("authoring.md", "pkgtool: warning: manifest.json: sheetpng 's0.png' (files[3]): art/sprites.json: unknown field "
                     "'comment' in a sprite sheet is left out; ...",
     {"art/sprites.json": dict(SPRITES, comment="the hero and two coins")},
     [SETTINGS, TILES, LEVEL, {"name": "s0.png", "type": "sheetpng", "sheet": "art/sprites.json"}]),
    ("authoring.md", 'pkgtool: m.asm:2: l16 is local 16, beyond the locals of an object: _set.bin gives 16, ...; '
                     'set "localVariableCount" in the settings entry (17 or more)',
     {"m.asm": " set_word l15, 1\n set_word l16, 1\n"},
     [SETTINGS, {"name": "allscripts1.bin", "type": "scripts", "modules": ["m.asm"]}]),
    ("authoring.md", "pkgtool: manifest.json: raw 'a.bin' (files[2]): field 'name': raw 'a.bin' (files[0]) writes "
                     "the file 'a.bin' too, and this entry would replace it; give each entry its own name",
     {}, [{"name": "a.bin", "hex": "00"}, SETTINGS, {"name": "a.bin", "hex": "01"}]),
    ("authoring.md", "pkgtool: warning: sprites.bin: keyword 1 is the picture 'sprites1.png' (its sprites: the sheet "
                     "'art/font.json'), which the package lacks: ...",
     {"art/sprites.json": SPRITES, "art/font.json": font("AB0")},
     [SETTINGS, dict(sprite_set([32771], "art/sprites.json", "art/font.json"), keywords=[{}, {}],
                     sheets=[{"sheet": "art/sprites.json"}, {"sheet": "art/font.json", "keyword": 1}]),
      {"name": "sprites0.png", "type": "sheetpng", "sheet": "art/sprites.json"}]),
    ("authoring.md", "load_module 4 names no module: the package's scripts have modules 0 to 3, one for each source",
     {"start.asm": " load_module 4\n", "end.asm": " end\n"},
     [SETTINGS, {"name": "allscripts1.bin", "type": "scripts", "modules": ["start.asm"] + ["end.asm"] * 3}]),
    ("authoring.md", "game.asm:12: native drawSprite (112) takes 3 argument(s), not args=2",
     {"game.asm": ".globals 1\n.start main\n" + lines(10, ".native draw id=drawSprite args=2")
                  + ".method main locals=0 args=0\n    yield\n"},
     [SETTINGS, {"name": "allscripts1.bin", "type": "classfile", "source": "game.asm"}]),
]


def flat(text):
    return re.sub(r"\s+", " ", text)


def build(files, entries):
    """What pkgtool prints for the package: its warnings, or the message it stops with."""
    with tempfile.TemporaryDirectory() as folder:
        for path, content in files.items():
            full = os.path.join(folder, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(content if isinstance(content, str) else json.dumps(content))
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump({"files": entries}, f)
        stderr = io.StringIO()
        here = os.getcwd()
        os.chdir(folder)  # the manifest named as an author names it, beside it
        try:
            with contextlib.redirect_stderr(stderr):
                pkgtool.main(["manifest.json", "-o", "out"])
        except SystemExit as e:
            return stderr.getvalue() + str(e.code)
        finally:
            os.chdir(here)
        return stderr.getvalue()


class DocMessageTest(unittest.TestCase):
    def test_every_quoted_message_is_what_the_tool_prints(self):
        for doc, quote, files, entries in CASES:
            with self.subTest(quote):
                with open(os.path.join(DOCS, doc), encoding="utf-8") as f:
                    self.assertIn(quote, flat(f.read()), f"{doc} no longer quotes it")
                printed = build(files, entries)
                # Each part of the quote, in order, within one line of what the tool printed.
                parts = [part.strip() for part in quote.split("...")]
                pattern = ".*".join(re.escape(part) for part in parts if part)
                self.assertTrue(any(re.search(pattern, line) for line in printed.splitlines()), printed)


if __name__ == "__main__":
    unittest.main()
