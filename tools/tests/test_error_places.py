"""Each assembler names an error by the file and line that hold it, also when the package puts a
prelude in front of the source (and, for command scripts, a library after it)."""
import contextlib
import io
import json
import os
import tempfile
import unittest

import pkgtool
from classasm import asm as classasm
from scriptasm import asm as scriptasm

# Every file starts with a few lines of its own, so that an offset of any of them shows.
SCRIPT_FILES = {
    "names.inc": "; shared names\n.equ SPEED, 2\n.var score, g1\n\n.equ TOP, 0\n",
    "main.asm": "; the game\nstart:\n set_word score, SPEED\n yield\n goto start\n",
    "lib.asm": "; shared subroutines\nhelper:\n set_word score, TOP\n return\n",
}
SCRIPT_ENTRY = {"name": "allscripts1.bin", "type": "scripts", "prelude": "names.inc",
                "modules": ["main.asm"], "library": "lib.asm"}

CLASS_FILES = {
    "natives.inc": "; the natives the game uses\n.native draw id=drawSprite args=3\n.slot run 0\n\n.global score 5\n",
    "game.asm": ("; the game\n.globals 8\n.start main\n.class Player words=4\n.field x 1\n.vtable Player.run\n"
                 ".event 0 run\n.method main locals=0 args=0\n    new Player\n    yield\n"
                 ".method Player.run locals=0 args=1\ntop:\n    push 0\n    push 0\n    push 0\n"
                 "    call_static draw\n    yield\n    jmp top\n"),
}
CLASS_ENTRY = {"name": "allscripts1.bin", "type": "classfile", "prelude": "natives.inc", "source": "game.asm"}


def build(files, entry, changes):
    """pkgtool over the files with lines inserted: each change (file, line, text) makes the text
    that line of the file. (exit code, what pkgtool printed)."""
    with tempfile.TemporaryDirectory() as folder:
        texts = {path: source.splitlines() for path, source in files.items()}
        for name, line, text in changes:
            texts[name].insert(line - 1, text)
        for path, lines in texts.items():
            with open(os.path.join(folder, path), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump({"files": [entry]}, f)
        stderr = io.StringIO()
        try:
            with contextlib.redirect_stderr(stderr):
                code = pkgtool.main([os.path.join(folder, "manifest.json"), "-o", os.path.join(folder, "out")])
            return code, stderr.getvalue()
        except SystemExit as e:
            return 1, str(e.code)


def at(name, line, text, message):
    """A case: the text inserted as that line of the file, and the message told at that place."""
    return [(name, line, text)], f"{name}:{line}: {message}"


class ErrorPlaceTest(unittest.TestCase):
    def check(self, files, entry, cases):
        code, printed = build(files, entry, [])
        self.assertEqual((code, printed), (0, ""))
        for changes, expected in cases:
            with self.subTest(expected):
                code, printed = build(files, entry, changes)
                self.assertIn(expected, printed.splitlines())
                told_only = ": warning: " in expected or ": note: " in expected
                self.assertEqual(code, 0 if told_only else 1, printed)

    def test_command_script_errors(self):
        far = " .s32 " + ", ".join(["0"] * 8192)
        self.check(SCRIPT_FILES, SCRIPT_ENTRY, [
            at("main.asm", 5, " goto strat", "unknown name 'strat'"),
            at("names.inc", 3, ".var lives, g60", "there is no variable g60"),
            at("names.inc", 3, ".equ SPEED, 3", "'SPEED' is defined twice or names a variable"),
            at("names.inc", 6, ".equ HALF", ".equ takes a name and a value"),
            at("names.inc", 4, "g1:", "'g1' cannot be a label"),
            at("lib.asm", 3, "start:", "'start' is defined twice"),
            at("lib.asm", 4, " bogus 1", "unknown command 'bogus'"),
            at("lib.asm", 3, " goto nowhere", "unknown name 'nowhere'"),
            at("main.asm", 3, ' .string "open', "string without its closing quote"),
            at("main.asm", 4, " yield 1", "yield takes 0 operand(s), found 1"),
            at("main.asm", 4, " .byte 300", "300 = 300 lies outside -128..255"),
            at("main.asm", 4, " .word 1", "unknown directive '.word'"),
            at("main.asm", 4, " yield/m9", "bad encoding /m9 (use /m0, /m1, /m3 or /m2:MASK)"),
            at("main.asm", 4, " draw_sprite 200", "200 = 200 lies outside -128..127"),
            at("main.asm", 4, " load_module 1", "load_module 1 names no module: the package's scripts have "
                                                "modules 0 to 0, one for each source"),
            at("lib.asm", 4, " load_module -1", "load_module -1 names no module: the package's scripts have "
                                                "modules 0 to 0, one for each source"),
            at("main.asm", 4, " switch_range score, 1, 3\n .switch start, start, start",
               "switch_range 1..3 needs 4 targets (default first), but the .switch table behind it at main.asm:5 "
               "has 3: without the default entry first, each value would jump to the next value's target"),
            at("main.asm", 4, " random_get g2, 0", "random_get: n must not be 0: a number from 0 to n - 1 needs n "
                                                   "of 1 or more (or a negative n)"),
            at("main.asm", 4, " random_chance TOP", "random_chance: n must not be 0: a chance of 1 in n needs n of "
                                                    "1 or more"),
            ([("main.asm", 4, " set_return_mode16"), ("main.asm", 5, far), ("lib.asm", 3, "far: call far")],
             "lib.asm:3: warning: address 32780 is not below 32768, which the 16-bit return mode needs"),
        ])

    def test_class_errors(self):
        self.check(CLASS_FILES, CLASS_ENTRY, [
            at("game.asm", 18, "    jmp strat", "unknown label strat"),
            at("natives.inc", 3, ".native spin id=nosuch args=0", "unknown native nosuch"),
            at("natives.inc", 4, ".global lives", ".global lacks an operand"),
            at("natives.inc", 2, ".bogus", "unknown directive .bogus"),
            at("natives.inc", 5, '.string s "\u4e00"', "character '\u4e00' is not in the engine's code page"),
            at("game.asm", 10, "    bogus 1", "unknown mnemonic bogus"),
            at("game.asm", 4, ".class Coin : Nothing", "unknown class Nothing"),
            at("game.asm", 7, ".vtable Coin.run", "unknown method Coin.run"),
            at("game.asm", 7, ".event 1 walk", "unknown slot walk"),
            at("game.asm", 7, ".wellknown 14 Player.y", "unknown field Player.y"),
            at("game.asm", 4, ".start nowhere", "unknown label nowhere"),
            at("game.asm", 19, "top:", "label top defined twice"),
            at("game.asm", 7, ".array a size=3 [1]", "an element size is 1, 2 or 4"),
            at("game.asm", 11, "    push_8 200", "push_8: 200 out of range for s8 (-128..127)"),
            at("game.asm", 10, "    load_global 8", "global 8 lies past the global object: .globals 8 "
                                                    "gives it words 0 to 7"),
            ([("natives.inc", 6, ".global lives 9"), ("game.asm", 10, "    store_global lives")],
             "game.asm:10: global 9 lies past the global object: .globals 8 gives it words 0 to 7"),
            at("game.asm", 6, ".field y 0", "field y of Player cannot be word 0: word 0 of an object holds its "
                                            "class id"),
            at("game.asm", 6, ".field y 4", "field y of Player is word 4, outside the class's words=4: its "
                                            "fields are words 1 to 3"),
            at("game.asm", 17, "    pop", "pop pops below the frame of method Player.run: it takes 1 value(s) "
                                         "and the method has pushed 0 on this path"),
            at("game.asm", 9, "    return_value", "return_value pops below the frame of the main code: it takes "
                                                  "1 value(s) and the method has pushed 0 on this path"),
            ([("game.asm", 19, ".method half locals=0 args=1\n    push 0\n    jz none\n    push 1\n"
                               "    return_value\nnone:\n    return")],
             "game.asm:25: return leaves no value, where method half returns one on other paths (return_value at "
             "game.asm:23): after this return its caller would take a value of its own as the result; push a value "
             "and return_value"),
            at("game.asm", 17, "    .byte 00", "note: the stack depth of method Player.run is not known past "
                                              "here: control reaches raw bytes of the code; the machine checks "
                                              "it as it runs"),
        ])

    def test_every_module_is_told_its_errors_in_one_run_and_a_library_line_once(self):
        files = dict(SCRIPT_FILES, **{"two.asm": "; round two\nagain:\n goto agian\n", "three.asm": "end\n"})
        entry = dict(SCRIPT_ENTRY, modules=["main.asm", "two.asm", "three.asm"])
        code, printed = build(files, entry, [("main.asm", 5, " goto strat"), ("lib.asm", 4, " bogus 1")])
        self.assertEqual(code, 1)
        lines = printed.splitlines()
        for told in ("main.asm:5: unknown name 'strat'", "two.asm:3: unknown name 'agian'",
                     "lib.asm:4: unknown command 'bogus'"):
            self.assertEqual(lines.count(told), 1, printed)
        # A library's load of a module the package lacks, read into each of the three modules.
        code, printed = build(files, dict(entry, modules=["main.asm", "three.asm", "three.asm"]),
                              [("lib.asm", 4, " load_module 5")])
        self.assertEqual(code, 1)
        self.assertEqual(printed.splitlines().count("lib.asm:4: load_module 5 names no module: the package's scripts "
                                                    "have modules 0 to 2, one for each source"), 1, printed)

    def test_a_byte_order_mark_at_the_start_of_a_source_is_no_part_of_it(self):
        cases = [(SCRIPT_FILES, SCRIPT_ENTRY, name) for name in SCRIPT_FILES]
        cases += [(CLASS_FILES, CLASS_ENTRY, name) for name in CLASS_FILES]
        for files, entry, name in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                built = []
                for mark in ("", "\ufeff"):
                    for path, text in files.items():
                        with open(os.path.join(folder, path), "w", encoding="utf-8") as f:
                            f.write((mark if path == name else "") + text)
                    with open(os.path.join(folder, "manifest.json"), "w") as f:
                        json.dump({"files": [entry]}, f)
                    stderr = io.StringIO()
                    with contextlib.redirect_stderr(stderr):
                        self.assertEqual(pkgtool.main([os.path.join(folder, "manifest.json"), "-o",
                                                       os.path.join(folder, "out")]), 0)
                    self.assertEqual(stderr.getvalue(), "")
                    with open(os.path.join(folder, "out", "allscripts1.bin"), "rb") as f:
                        built.append(f.read())
                self.assertEqual(built[0], built[1])
        with tempfile.TemporaryDirectory() as folder:  # the assemblers' own commands
            for main, text in ((scriptasm.main, "\ufeffstart:\n goto start\n"),
                               (classasm.main, "\ufeff.globals 0\n.start m\n.method m locals=0 args=0\n    yield\n")):
                with self.subTest(main.__module__):
                    with open(os.path.join(folder, "m.asm"), "w", encoding="utf-8") as f:
                        f.write(text)
                    self.assertEqual(main([os.path.join(folder, "m.asm"), "-o", os.path.join(folder, "o.bin")]), 0)

    def test_the_assemblers_commands_take_a_prelude(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name, text):
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                return path

            out = os.path.join(folder, "out.bin")
            cases = [
                (scriptasm.main, [write("m.asm", "start:\n goto start\n"),
                                  "--prelude", write("p.inc", "; names\n.var x, g99\n")],
                 "p.inc:2: there is no variable g99"),
                (scriptasm.main, [write("m2.asm", "start:\n goto strat\n"), "--prelude", write("p2.inc", "\n\n"),
                                  "--library", write("l.asm", "sub:\n return\n")],
                 "m2.asm:2: unknown name 'strat'"),
                (classasm.main, [write("g.asm", ".globals 0\n.start m\n.method m locals=0 args=0\n    jmp strat\n"),
                                 "--prelude", write("n.inc", "; natives\n\n")],
                 "g.asm:4: unknown label strat"),
            ]
            for main, args, message in cases:
                with self.subTest(message):
                    stderr = io.StringIO()
                    with contextlib.redirect_stderr(stderr):
                        self.assertEqual(main(args + ["-o", out]), 1)
                    self.assertIn(os.path.join(folder, message), stderr.getvalue().splitlines())


if __name__ == "__main__":
    unittest.main()
