import os
import re
import tempfile
import unittest

import gen_docs
from classasm import natives
from classasm import table as opcode_table
from scriptasm import table as command_table

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")


def planted(path, name, description):
    """A copy of a table in which the row of name says description instead."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        fields = line.split()
        if not line.startswith("#") and "|" in line and name in fields[:4]:
            left, _, rest = line.partition("|")
            columns = rest.split("|")
            columns[-1] = " " + description
            lines[i] = left + "|" + "|".join(columns)
            break
    else:
        raise AssertionError(f"no row {name}")
    out = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8")
    out.write("\n".join(lines))
    out.close()
    return out.name


class ReferenceTest(unittest.TestCase):
    def test_the_tables_read_whole_and_the_docs_are_current(self):
        self.assertEqual(gen_docs.lint(), [])
        self.assertEqual(gen_docs.main(["--check", DOCS]), 0)

    def test_natives_md_names_every_argument(self):
        text = gen_docs.natives_md()
        for row in ("| 294 | `readInt` | buffer: readbuffer, count: int | the value | -1 when fewer than count bytes",
                    "| 106 | `fillRect` | x: int, y: int, w: int, h: int | - | - |",
                    "| 290 | `openReadBuffer` | buffer: readbuffer, name: string | - | deletes the buffer object"):
            self.assertIn(row, text)
        self.assertIn("| 1 | `add` | - | a b -> a+b |", text)
        self.assertNotIn("| ? |", text)

    def test_the_natives_rows_of_the_docs_are_the_tables(self):
        with open(os.path.join(DOCS, "natives.md"), encoding="utf-8") as f:
            text = f.read()
        section = text.split("\n## Natives\n", 1)[1]
        rows = {}
        for line in section.splitlines():
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            if line.startswith("| ") and cells[0].isdigit():
                rows[int(cells[0])] = (cells[1].strip("`"), cells[2])
        table = natives.load()
        self.assertEqual(sorted(rows), sorted(table))
        for id_, n in table.items():
            self.assertEqual(rows[id_], (n.name, gen_docs.cell(gen_docs.arguments_text(n.arguments))), id_)

    def test_a_planted_fault_is_refused(self):
        cases = [
            ("commands", "call", "calls through `CScriptObject::Call` with the target", "names an engine class"),
            ("commands", "grid_move", "`gridMove` (dx, dy)", "names `gridMove`"),
            ("commands", "str_clear", "line t becomes empty: '", "is cut off"),
            ("commands", "scroll_distance", "distance to the target in tiles rounded up:", "is cut off"),
            ("commands", "if_key_pressed", ", on the pressed keys", "is cut off"),
            ("commands", "set_game_action_text", 'line t := "game action', "is cut off"),
            ("commands", "rms_set", "checks the slot (below); stores the value", "points to text"),
            ("commands", "find_tile_attr", "the scan above", "points to text"),
            ("commands", "time_since_year", "seconds since the year began (see Left to the implementer)",
             "points to text"),
            ("opcodes", "array_length", "ref -> n: `CClassVM::GetArrayLength`", "names an engine class"),
            ("natives", "fillRect", "opcode 7: a filled rectangle (see the algorithm)", "points to text"),
            ("natives", "readInt", "reads from `CVMThread::ReadInt` at the position", "names an engine class"),
            ("commands", "set_font", "makes font n (0 to 255) the font of the texts drawn after it",
             "states font 0 to 255, but the assembler takes -128 to 127 for its o8 operand"),
            ("commands", "set_key_mapping", "switches the key slots to layout layout (0 to 300) of k.map",
             "states layout 0 to 300, but the assembler takes -128 to 255 for its b8 operand"),
            ("commands", "snd_volume_scale", "sets the sound volume v, 0 to 1000 (values outside are clamped)",
             "states v 0 to 1000"),
        ]
        paths = {"commands": command_table.TABLE_PATH, "opcodes": opcode_table.TABLE_PATH,
                 "natives": natives.TABLE_PATH}
        for table, name, description, why in cases:
            with self.subTest(name=name, why=why):
                path = planted(paths[table], name, description)
                try:
                    tables = {"commands": command_table.Table(path) if table == "commands" else None,
                              "opcodes": opcode_table.Table(path) if table == "opcodes" else None,
                              "natives": natives.load(path) if table == "natives" else None}
                    problems = gen_docs.lint(**tables)
                finally:
                    os.unlink(path)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f" {name}: {why}", problems[0])

    def test_the_operand_kinds_the_docs_give_are_what_the_assembler_takes(self):
        def pairs(text):
            return [(int(a), int(b)) for a, b in re.findall(r"(-?\d+) to (-?\d+)", text)]
        stated = {}
        for line in gen_docs.COMMANDS_INTRO.splitlines():
            cells = [c.strip() for c in line.strip("|").split("|")]
            kinds = [k.strip() for k in cells[0].split(",")] if line.startswith("| ") else []
            if not kinds or not set(kinds) <= set(command_table.CONSTANT_RANGES):
                continue
            found = pairs(cells[1])
            if len(kinds) == 1:
                found = [(min(p[0] for p in found), max(p[1] for p in found))] if found else [(-2 ** 31, 2 ** 31 - 1)]
            self.assertEqual(len(found), len(kinds), line)
            stated.update(zip(kinds, found))
        self.assertEqual(stated, command_table.CONSTANT_RANGES)
        # The authoring guide's sentence on operand sizes says the same.
        with open(os.path.join(DOCS, "authoring.md"), encoding="utf-8") as f:
            guide = " ".join(f.read().split())
        for kind, (low, high) in command_table.CONSTANT_RANGES.items():
            if kind in ("o8", "o16", "o24"):
                self.assertIn(f"{kind} {low} to {high}", guide)
        self.assertIn("is a b8: it takes 0 to 255, and -128 to 127 as the same bytes", guide)

    def test_a_native_without_arguments_is_refused(self):
        with open(natives.TABLE_PATH, encoding="utf-8") as f:
            text = f.read()
        row = next(line for line in text.split("\n") if line.startswith("6 "))
        old = row.split("|")[0] + "| answers whether a key slot is held"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "natives.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(row, old))
            self.assertEqual(gen_docs.lint(natives=natives.load(path)),
                             ["natives.txt isKeyHeld: names no arguments"])
