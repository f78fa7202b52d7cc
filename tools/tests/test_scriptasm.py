import os
import random
import re
import tempfile
import unittest

import pkgtool
from pkglib import scripts
from scriptasm import asm, cases, disasm, gen_cpp, modfile, table

HERE = os.path.dirname(os.path.abspath(__file__))


def assemble_hex(source):
    return asm.assemble(source).code.hex()


class TableTest(unittest.TestCase):
    def setUp(self):
        self.t = table.load()

    def test_main_page(self):
        commands = [c for c, r in self.t.main.items() if "nop" not in r.flags]
        nops = [c for c, r in self.t.main.items() if "nop" in r.flags]
        self.assertEqual(sorted(commands), list(range(0x38)))
        self.assertEqual(sorted(nops), list(range(0x38, 0x3F)))
        self.assertNotIn(0x3F, self.t.main)

    def test_escape_page(self):
        invalid = {c for c, r in self.t.esc.items() if r.invalid}
        expected = {0xA3, 0xC0, 0xCB, 0xEA, 0xFC} | set(range(0xB6, 0xBB)) | set(range(0xD8, 0xE0)) \
            | set(range(0xF1, 0xFA))
        self.assertEqual(invalid, expected)
        commands = (set(self.t.esc) - invalid) | set(self.t.muxes)
        self.assertEqual(len(commands), 229)
        self.assertEqual(commands | invalid, set(range(256)))
        self.assertFalse(set(self.t.esc) & set(self.t.muxes))

    def test_multiplexers(self):
        counts = {c: len(m.subs) for c, m in self.t.muxes.items()}
        self.assertEqual(counts, {
            0x64: 13, 0xBD: 2, 0xD6: 4, 0xC9: 2, 0x26: 5, 0x32: 2, 0x8E: 5, 0x78: 4, 0x27: 5,
            0x7A: 3, 0x93: 4, 0x88: 2, 0x89: 2, 0xD7: 5, 0xBB: 8, 0x05: 6, 0xD5: 5, 0xFF: 8,
            0xC2: 37, 0x73: 2, 0x94: 2, 0xBC: 7, 0xBE: 9, 0xBF: 6, 0xC4: 13, 0xC6: 26, 0xF0: 27,
            0xC7: 10, 0xC8: 18, 0xC3: 29})
        signed = {c for c, m in self.t.muxes.items() if m.signed}
        self.assertEqual(signed, {0x26, 0x27, 0x05, 0xFF, 0x73, 0xBF})

    def test_row_total(self):
        commands = [r for r in self.t.rows if not r.invalid]
        self.assertEqual(len(commands), 56 + 7 + (229 - 30) + 271)
        self.assertEqual(len(self.t.rows) - len(commands), 27)

    def test_special_forms(self):
        flagged = {f: sorted((r.page, r.code) for r in self.t.rows if f in r.flags)
                   for f in ("mask", "range", "match", "slot", "other")}
        self.assertEqual(flagged, {
            "mask": [("main", 0), ("main", 1), ("main", 2), ("main", 4)],
            "range": [("main", 0x25)], "match": [("esc", 0x14)],
            "slot": [("esc", 0xCC)], "other": [("esc", 0x59), ("esc", 0x5A)]})
        self.assertEqual(self.t.lookup("camera_jump_grid").operands[0].kind, "o8")
        self.assertEqual([o.kind for o in self.t.lookup("chess_get_record").operands],
                         ["var", "o8", "o8"])
        self.assertEqual([o.kind for o in self.t.lookup("json_to_label").operands],
                         ["o24", "o8", "o8"])

    def test_mnemonics_are_unique_and_found_again(self):
        names = [r.mnemonic for r in self.t.rows]
        self.assertEqual(len(names), len(set(names)))
        for r in self.t.rows:
            self.assertIs(self.t.lookup(r.mnemonic), r)

    def test_choose_mode(self):
        for flags, expected in [
                ([], (0, 0)), ([False, False], (0, 0)), ([True], (1, -1)),
                ([True, True], (3, 3)), ([True, True, False], (3, 3)),
                ([True, True, True], (1, -1)), ([False, True], (2, 2)),
                ([True, False, True], (2, 5)), ([False] * 7 + [True, False], (2, 0x80)),
                ([False] * 8 + [True], None)]:
            self.assertEqual(table.choose_mode(flags), expected, flags)


ROW = "esc 0x10 - set_object_set module - CmdSetModuleName(kModuleObjectSetName) str:name | stores the name"


def load_rows(*rows):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "commands.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(rows) + "\n")
        return table.Table(path)


class TableRowsTest(unittest.TestCase):
    def test_a_row_needs_handler_description_and_name(self):
        self.assertEqual(load_rows(ROW).esc[0x10].handler, "CmdSetModuleName(kModuleObjectSetName)")
        bad = {
            "no description": ROW.split(" |")[0],
            "empty description": ROW.split("|")[0] + "|  ",
            "no handler": ROW.replace(" CmdSetModuleName(kModuleObjectSetName)", ""),
            "bad handler": ROW.replace("(kModuleObjectSetName)", "(a, b)"),
            "no name": ROW.replace("set_object_set", "-"),
            "inline escape": ROW.replace("CmdSetModuleName(kModuleObjectSetName)", "inline"),
        }
        for what, row in bad.items():
            with self.subTest(what), self.assertRaises(ValueError):
                load_rows(row)
        with self.assertRaises(ValueError):
            load_rows(ROW, ROW.replace("0x10", "0x11"))  # one name, two rows
        mux = "esc 0x20 * muxed text sub:u CmdMux - | a multiplexer"
        self.assertEqual(load_rows(mux, "esc 0x20 0 first text - CmdFirst - | one").muxes[0x20].subs[0].name, "first")
        # A sub-command has a handler of its own; the multiplexer's is generated and takes no argument.
        for handler in ("CmdMux", "inline", "unknown"):
            with self.subTest(handler), self.assertRaises(ValueError):
                load_rows(mux, f"esc 0x20 0 first text - {handler} - | one")
        with self.assertRaises(ValueError):
            load_rows(mux.replace("CmdMux", "CmdMux(1)"))

    def test_every_row_of_the_table_is_described_and_named(self):
        t = table.load()
        for item in t.rows + list(t.muxes.values()):
            self.assertTrue(item.description and item.name and item.handler, table.describe(item))


class GeneratorTest(unittest.TestCase):
    def test_dispatch_has_a_handler_for_every_code(self):
        t = table.load()
        text = gen_cpp.dispatch()
        main, escape = text.split("ScriptStep CScriptObject::RunEscape")
        self.assertEqual(main.count(",  // 0x"), 64)
        self.assertEqual(escape.count(",  // 0x"), 256)
        for code, row in t.main.items():
            expected = "nullptr" if row.handler == "inline" else gen_cpp.handler_expr(row.handler)
            self.assertIn(f"{expected},  // 0x{code:02x} {row.mnemonic}", main)
        for code in range(256):
            item = t.muxes.get(code) or t.esc[code]
            self.assertIn(f"{gen_cpp.handler_expr(item.handler)},  // 0x{code:02x} {item.mnemonic}", escape)
        self.assertIn("[](CScriptObject& o) { return CmdSetScrollLimit(o, 0); },  // 0x39 set_scroll_left", escape)
        self.assertIn("[](CScriptObject& o) { return o.UnknownEscape(); },  // 0xa3", escape)

    def test_each_multiplexer_runs_the_handler_of_each_row(self):
        t = table.load()
        text = gen_cpp.sub_dispatch()
        for code, mux in t.muxes.items():
            with self.subTest(mux.mnemonic):
                body = text.split(f"ScriptStep {mux.handler}(CScriptObject& o)\n{{\n")[1].split("\n}\n")[0]
                self.assertIn("o.ReadRawS8()" if mux.signed else "o.ReadRawU8()", body)
                self.assertEqual(body.count("    case "), len(mux.subs))
                for value, row in mux.subs.items():
                    self.assertIn(f"    case {value}:  // {row.mnemonic}\n        {gen_cpp.sub_call(row.handler)}\n",
                                  body)
                # A value without a row reads nothing more.
                self.assertTrue(body.endswith("    default:\n        return ScriptStep::kNext;\n    }"))
        self.assertIn("ScriptStep CmdGfxUtil(CScriptObject& o)\n{\n    const int32_t sub = o.ReadRawU8();\n"
                      "    o.command = sub;\n", text)
        self.assertEqual(text.count("o.command = sub;"), 1)
        self.assertIn("    case 1:  // round_rect\n        return CmdArcOrRoundRect(o, 1);\n", text)
        self.assertIn("    case 11:  // gfx_reserved_11\n        return ScriptStep::kNext;\n", text)
        signed = gen_cpp.sub_dispatch(load_rows("esc 0x20 * muxed text sub:s CmdMux - | a multiplexer",
                                                 "esc 0x20 255 last text - CmdLast - | minus one"))
        self.assertIn("    switch (o.ReadRawS8()) {\n    case -1:  // last\n        return CmdLast(o);\n", signed)

    def test_every_handler_the_table_names_is_declared_once(self):
        text = gen_cpp.handler_declarations()
        declared = re.findall(r"^ScriptStep (\w+)\((.*)\);$", text, re.M)
        names = [name for name, _ in declared]
        self.assertEqual(len(names), len(set(names)))
        t = table.load()
        for item in list(t.rows) + list(t.muxes.values()):
            if item.handler not in ("inline", "nop", "unknown"):
                name, arg = gen_cpp.split_handler(item.handler)
                with self.subTest(item.handler):
                    self.assertIn((name, "CScriptObject& o, int32_t arg" if arg else "CScriptObject& o"), declared)
        # The multiplexers' generated handlers too, and a constant-argument row's function.
        self.assertIn(("CmdGfxUtil", "CScriptObject& o"), declared)
        self.assertIn(("CmdReadValue", "CScriptObject& o, int32_t arg"), declared)
        # One function named with and without an argument cannot be declared.
        with self.assertRaises(ValueError):
            gen_cpp.handler_declarations(load_rows("esc 0x20 - one text - CmdTwice - | plain",
                                                   "esc 0x21 - two text - CmdTwice(1) - | with an argument"))

    def test_inline_targets_follow_the_table(self):
        lines = gen_cpp.targets().splitlines()[1:]
        self.assertEqual(len(lines), 64)
        self.assertEqual(lines[0], "INLINE(set_byte)  // 0x00")
        self.assertEqual(lines[7], "OUT_OF_LINE  // 0x07")
        self.assertEqual(lines[63], "ESCAPE  // 0x3f the escape page")

    def test_command_info_names_every_code(self):
        text = gen_cpp.info()
        self.assertIn('{"read_operands_c9_4", true, 0xc9, 4, "o8"},', text)
        self.assertIn('{"system", true, 0xc2, -2, ""},', text)


class EncodingTest(unittest.TestCase):
    def test_encodings(self):
        for source, expected in [
                ("add g1, g2", "4a0102"),                       # mode 1
                ("add g1, 7", "0a0107"),
                ("rms_set g1, g2", "ff020102"),                   # escape in mode 3
                ("set_activity_box g1, 2, g3, 4", "bf054a01020304"),
                ("set_word g1, $0x180", "43018001"),
                ("set_byte g1, g2", "400102"),
                ("set_byte g1, -128", "000180"),
                ("set_color 1, 2, 3", "20010203"),
                ("rms_save", "3f2600"),
                ("esc_05.9", "3f0509"),
                ("img_load_file.0 \"a\"", "3f88006100"),
                ("const_set \"é€\", \"\"", "3f2702e97f0000"),
                ("x:\n    load_address g1, x", "2a01fbffffff"),
                ("main_39", "39"), ("main_3e/m2:0x07", "be07"),
                ("x: jump x", "c401"), ("jump y\ny:", "0401"),
                ("request_sort 255", "3f49ff"),
                ("jump16 y\ny:", "3f160200")]:
            self.assertEqual(assemble_hex(source), expected, source)

    def test_range_errors(self):
        ok_pad = ".byte " + ", ".join(["0"] * 200)
        for source in [
                "add g1, 128", "add g1, -129", "set_word g1, 32768", "goto 0x800000",
                "goto -0x800001", "set_long g1, 0x80000000", "request_sort 256",
                "request_sort -1", "set_byte g1, 128", "set_camera_mode -129",
                "x: .byte 0\n" + ok_pad + "\njump_if_eq 1, x",     # offset -203
                "jump_if_eq 1, y\n.s16 " + ", ".join(["0"] * 64) + "\ny:",   # offset +129
                "jump y\n.byte " + ", ".join(["0"] * 255) + "\ny:",          # forward 256
                "y: .byte " + ", ".join(["0"] * 255) + "\njump y",          # backward 256
                "jump16 0x8002", "switch_range 0, 0, 0, 0x8010, 0",
                "switch_range 0, 1, 3, a, a\na:", "switch_match 0, 2, 1, a\na:",
                "add g60, 1", "add o128, 1", "add $256, 1", "set_word g1, $0x10000",
                "nosuch 1", "add g1", "set_byte 1, 2", "x:\nx:", "goto nowhere",
                "add/m1 g1, 2", "const_set \"中\", \"\""]:
            with self.assertRaises(asm.AsmError, msg=source):
                asm.assemble(source)

    def test_relative_limits_assemble(self):
        for source in ["x: .byte " + ", ".join(["0"] * 126) + "\njump_if_eq 1, x",
                       "jump_if_ne 1, y\n.byte " + ", ".join(["0"] * 126) + "\ny:",
                       "jump y\n.byte " + ", ".join(["0"] * 254) + "\ny:",
                       "y: .byte " + ", ".join(["0"] * 254) + "\njump y",
                       "jump16 0x8002 - 0x8003 + 0x8002 - 0x7fff + 0x7ffe"]:
            asm.assemble(source)

    def test_warning_for_high_addresses_in_16_bit_return_mode(self):
        far = ".s32 " + ", ".join(["0"] * 8192) + "\nfar: call far\n"
        _, _, warnings = asm.assemble_package([("a", far), ("b", "set_return_mode16\n")])
        self.assertEqual(len(warnings), 2)     # the target and the return address of 'call'
        self.assertIn("32768", warnings[0])
        _, _, warnings = asm.assemble_package([("a", far)])
        self.assertEqual(warnings, [])
        _, _, warnings = asm.assemble_package([("a", "call x\nx:\nset_return_mode16\n")])
        self.assertEqual(warnings, [])
        # A library's line that two modules hold at one address is told once.
        library = [(name, [(name, "set_return_mode16\n"), ("lib.asm", far)]) for name in ("a.asm", "b.asm")]
        _, _, warnings = asm.assemble_package(library)
        self.assertEqual([w.split(":")[0] for w in warnings], ["lib.asm", "lib.asm"])


class ByteOperandTest(unittest.TestCase):
    """A b8 operand is an o8 whose command uses only its low 8 bits: 0 to 255 and -128 to -1 are
    the same byte, and both assemble to it."""

    def source(self, row, index, value):
        parts = []
        for k, op in enumerate(row.operands):
            if k == index:
                parts.append(str(value))
            elif op.kind == "var":
                parts.append("g2")
            elif op.kind == "str":
                parts.append('"ab"')
            else:
                parts.append("0")
        return f"{row.mnemonic} " + ", ".join(parts)

    def test_every_b8_operand_takes_0_to_255_as_its_byte(self):
        rows = [(row, k) for row in table.load().rows for k, op in enumerate(row.operands) if op.kind == "b8"]
        self.assertIn("set_color", {row.mnemonic for row, _ in rows})
        for row, k in rows:
            with self.subTest(row=row.mnemonic, operand=row.operands[k].what):
                for high, low in ((250, -6), (255, -1), (128, -128)):
                    self.assertEqual(assemble_hex(self.source(row, k, high)), assemble_hex(self.source(row, k, low)))
                for outside in (256, -129):
                    with self.assertRaisesRegex(asm.AsmError, f"{outside} lies outside -128..255"):
                        asm.assemble(self.source(row, k, outside))
        self.assertEqual(assemble_hex("set_color 250, 0, 255"), "20fa00ff")
        # An o8 whose command reads the whole value still refuses what it would read otherwise.
        with self.assertRaisesRegex(asm.AsmError, "200 lies outside -128..127"):
            asm.assemble("set_font 200")

    def test_the_disassembler_writes_a_b8_constant_as_0_to_255(self):
        code = asm.assemble("set_color 250, 0, -1\nset_font -6").code
        text = disasm.disassemble_module(code)
        self.assertIn("set_color 250, 0, 255", text)
        self.assertIn("set_font -6", text)
        self.assertEqual(asm.assemble(text).code, code)


class RoundTripTest(unittest.TestCase):
    def round_trip(self, sources):
        data, mapping, _ = asm.assemble_package(sources)
        for with_map in (mapping, None):
            texts = disasm.disassemble(data, with_map)
            if with_map is None:
                texts += [disasm.disassemble_module(modfile.read(data, m))
                          for m in range(1, len(sources))]
            again, _, _ = asm.assemble_package([(f"m{i}", t) for i, t in enumerate(texts)])
            self.assertEqual(again, data)
        return data, mapping

    def test_old_spellings_assemble_the_same(self):
        pairs = [("esc_c9.4 1", "read_operands_c9_4 1"), ("main_38", "nop_38"), ("esc_80 1, 2, 3, 4", "read_operands_80 1, 2, 3, 4"),
                 ("esc_c2.0", "ini_cached_number"), ("esc_05.9", "mode_words.9")]
        for old, new in pairs:
            with self.subTest(old):
                self.assertEqual(assemble_hex(old), assemble_hex(new))
        data, mapping, _ = asm.assemble_package([("rows", cases.program())])
        generic = disasm.disassemble(data, mapping, generic=True)
        self.assertIn("esc_c9.4", generic[0])
        again, _, _ = asm.assemble_package([("m0", generic[0])])
        self.assertEqual(again, data)

    def test_every_row_and_the_extras(self):
        with open(os.path.join(HERE, "scriptasm", "extras.asm"), encoding="utf-8") as f:
            extras = f.read()
        self.round_trip([("rows", cases.program()), ("extras", extras)])

    def test_relative_forms_at_their_limits(self):
        # Targets as absolute addresses reach both ends of each offset, even outside the module.
        source = "\n".join([
            "jump16 32769", "jump16 -32762",                  # offsets at 2 and 6
            "load_address g1, 0x7fffffff + 13",               # d's last byte at 13
            "load_address g1, -0x80000000 + 19",              # and at 19
            "t: .switch t + 32767, t - 32768",
            "switch_range 0, 0, 0, 32767 + 30, -32768 + 30",  # the table starts at 30
            "switch_match 0, 1, 5, 32767 + 39",               # the pairs start at 39
        ]) + "\n"
        data, _ = self.round_trip([("limits", source)])
        self.assertEqual(modfile.read(data, 0).hex(),
                         "3f16ff7f" "3f160080" "2a01ffffff7f" "2a0100000080" "ff7f0080"
                         "250000000000" "ff7f0080" "3f1400010005 00ff7f".replace(" ", ""))
        for source in ["jump16 32770", "jump16 -32767", "load_address g1, 0x80000000 + 5",
                       "t: .switch t + 32768", "switch_match 0, 1, 5, 32768 + 5"]:
            with self.assertRaises(asm.AsmError, msg=source):
                asm.assemble(source)

    def test_variable_bounds_show_the_table_as_data_to_the_next_label(self):
        data, mapping = self.round_trip([("a", "switch_range g1, g2, g3\n.switch a, a\na: yield\n")])
        module = mapping["modules"][0]
        self.assertEqual(disasm.disassemble(data, mapping)[0].splitlines()[1], "    .switch a, a")
        # Read as code throughout, the table cannot be sized: it stays data up to the label.
        as_code = dict(module, ranges=[[0, module["length"], "code"]])
        lines = disasm.disassemble_module(modfile.read(data, 0), as_code).splitlines()
        self.assertEqual(lines, ["    switch_range g1, g2, g3", "    .byte 0x04, 0x00, 0x04, 0x00",
                                 "a:", "    yield"])

    def test_arbitrary_bytes_come_back_the_same(self):
        t = table.load()
        rnd = random.Random(5)
        for _ in range(1500):
            code = bytearray()
            for _ in range(rnd.randint(1, 10)):
                if rnd.random() < 0.4:
                    code.append(rnd.choice([0x3F, 0x7F, 0xBF, 0xFF]))
                    if code[-1] == 0xBF:
                        code.append(rnd.randrange(256))
                    escape = rnd.choice(list(t.muxes)) if rnd.random() < 0.5 else rnd.randrange(256)
                    code.append(escape)
                    if escape in t.muxes:
                        code.append(rnd.choice(list(t.muxes[escape].subs) + [rnd.randrange(256)]))
                else:
                    code.append(rnd.randrange(256))
                code += bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 6)))
            text = disasm.disassemble_module(bytes(code))
            self.assertEqual(asm.assemble(text).code, bytes(code), text)

    def test_bytes_that_do_not_decode_stay_data(self):
        for code in [b"\x3f\x88\x00abc", b"\x25\x00\x05\x00\x01\x00", b"\x03\x01"]:
            text = disasm.disassemble_module(code)
            self.assertEqual(asm.assemble(text).code, code)


class ModuleFileTest(unittest.TestCase):
    def test_records_follow_the_table(self):
        data = modfile.write([b"\x11", b"", b"\x32\x32"])
        self.assertEqual(data[:11].hex(), "0000" "090000" "0d0000" "100000")
        for m, code in enumerate([b"\x11", b"", b"\x32\x32"]):
            self.assertEqual(modfile.read(data, m), code)

    def test_reader_finds_records_where_the_engine_does(self):
        for m, offset, record in [(0, 3, 5), (2, 100, 106), (2, 4, 11)]:
            data = bytearray(200)
            data[2 + 3 * m:5 + 3 * m] = offset.to_bytes(3, "little")
            data[record:record + 6] = b"\x01\x00\x00\x00\x00\x7a"
            self.assertEqual(modfile.read(bytes(data), m), b"\x7a")

    def test_never_writes_a_class_file(self):
        with self.assertRaises(modfile.ModuleFileError):
            modfile.write([b""] * 50371, header=(ord("K"), ord("B")))
        self.assertEqual(modfile.header(modfile.write([b""], header=(-1, 5))), (-1, 5))


class PackageTypeTest(unittest.TestCase):
    def test_builds_modules_from_sources(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in [("a.asm", "yield\n"), ("b.asm", "x: goto x\n")]:
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
            ctx = pkgtool.Context(folder)
            data = scripts.build({"modules": ["a.asm", "b.asm"]}, ctx)
            self.assertEqual(modfile.read(data, 0), b"\x11")
            self.assertEqual(modfile.read(data, 1), b"\x05\x00\x00\x00")
            self.assertEqual(scripts.build({"modules": ["a.asm", "b.asm"], "truncate": 4}, ctx),
                             data[:4])


if __name__ == "__main__":
    unittest.main()
