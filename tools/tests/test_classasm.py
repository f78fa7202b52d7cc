import contextlib
import io
import json
import os
import struct
import tempfile
import unittest

import pkgtool
from classasm import asm, disasm, natives, opcodes, table
from scriptasm import asm as scriptasm

HERE = os.path.dirname(os.path.abspath(__file__))
EVERYTHING = os.path.join(HERE, "classasm", "everything.asm")

# The undefined opcodes below 251, as the instruction set lists them.
UNDEFINED = ({9} | set(range(12, 20)) | set(range(27, 30)) | set(range(36, 40)) | set(range(43, 50))
             | {59} | set(range(66, 70)) | set(range(76, 80)) | {88, 89} | set(range(97, 100))
             | set(range(106, 110)) | set(range(113, 120)) | set(range(123, 130))
             | set(range(137, 140)) | set(range(145, 150)) | {152, 153} | set(range(156, 160))
             | set(range(163, 170)) | set(range(188, 200)) | set(range(202, 210))
             | set(range(212, 250)))

# The programs of these tests are instructions to encode, not to run: their stack is not checked.
HEADER = ".globals 0\n.start m\n.method m locals=0 args=0 checked=no\n"


def code_of(source):
    """The code section of a program whose one method holds the source."""
    data, _ = asm.assemble(HEADER + source)
    return disasm.parse(data)["code"]


class TableTest(unittest.TestCase):
    def test_defined_opcodes(self):
        t = table.load()
        self.assertEqual(len(t.by_code), 117)
        self.assertEqual(set(range(251)) - set(t.by_code), UNDEFINED)

    def test_aliases_have_their_own_spellings(self):
        t = table.load()
        for alias, original in ((143, 140), (144, 141), (160, 0), (161, 0)):
            self.assertNotEqual(t.by_code[alias].mnemonic, t.by_code[original].mnemonic)
            self.assertEqual([o.kind for o in t.by_code[alias].operands],
                             [o.kind for o in t.by_code[original].operands])

    def test_natives_by_name(self):
        data, _ = asm.assemble(".globals 0\n.start m\n.native a id=constant13 args=0\n"
                               ".native b id=arrayCopy args=5\n.native c id=650 args=1\n"
                               ".method m locals=0 args=0\nreturn\n")
        self.assertEqual([m[0] for m in disasm.parse(data)["methods"][:3]], [13, 19, 650])
        with self.assertRaisesRegex(asm.AsmError, "unknown native nosuch"):
            asm.assemble(".globals 0\n.start m\n.native a id=nosuch args=0\n"
                         ".method m locals=0 args=0\nreturn\n")

    def test_a_native_method_takes_the_tables_argument_count(self):
        pops = natives.load()[natives.names()["drawSprite"]].pops
        program = ".globals 0\n.start m\n{}\n.method m locals=0 args=0\nreturn\n"
        for line, refused in ((f".native d id=drawSprite args={pops}", False),
                              (f".native d id=drawSprite args={pops - 1}", True),
                              (f".native d id={natives.names()['drawSprite']} args={pops + 1}", True),
                              (".native d id=drawSprite", True),  # args defaults to 0
                              (f".native d id=drawSprite args={pops - 1} checked=no", False)):
            with self.subTest(line):
                if refused:
                    with self.assertRaisesRegex(asm.AsmError, rf"^game\.asm:3: native drawSprite \(\d+\) "
                                                              rf"takes {pops} argument"):
                        asm.assemble(program.format(line), "game.asm")
                else:
                    asm.assemble(program.format(line), "game.asm")

    def test_both_assemblers_tell_errors_as_file_line_message(self):
        def class_error(text):
            asm.assemble(text, "game.asm")

        def script_error(text):
            scriptasm.assemble(text, "game.asm")

        for assemble, text in ((class_error, ".globals 0\n  bogus 1\n"),
                               (class_error, ".globals 0\n.class A words=x\n"),
                               (script_error, "start:\n bogus 1\n"),
                               (script_error, "start:\n set_word g1\n")):
            with self.subTest(text), self.assertRaisesRegex(Exception, r"^game\.asm:2: \S"):
                assemble(text)

    def test_lengths(self):
        t = table.load()
        cases = {"nop": 1, "jmp_8": 5, "jz_32": 5, "if_lt_8": 2, "if_lt_16": 3, "if_lt_32": 5,
                 "push_32": 5, "load_global_32": 5, "load_global_16": 3, "const_int_array": 5,
                 "inc_local": 2, "new_16": 3}
        for mnemonic, length in cases.items():
            self.assertEqual(t.by_name[mnemonic].fixed_length(), length, mnemonic)
        self.assertIsNone(t.by_name["switch"].fixed_length())


def table_file(tmp, name, *rows):
    path = os.path.join(tmp, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    return path


class GeneratedTablesTest(unittest.TestCase):
    def test_an_opcode_row_needs_handler_and_description(self):
        good = "1    add   -   2/1   add   -   | pushes a + b"
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(table.Table(table_file(tmp, "ok.txt", good)).by_code[1].handler, "add")
            for what, row in {"no description": good.split(" |")[0], "empty": good.split("|")[0] + "|",
                              "no handler": good.replace("add   -   |", "-   |"),
                              "bad flag": good.replace("add   -   |", "add   fast   |")}.items():
                with self.subTest(what), self.assertRaises(ValueError):
                    table.Table(table_file(tmp, "bad.txt", row))

    def test_a_native_row_needs_a_description(self):
        rows = [f"{i}   -" for i in range(2, natives.LAST_ID + 1)]
        with tempfile.TemporaryDirectory() as tmp:
            good = "1    printlnInt   1  0  no    device  | logs the value"
            self.assertEqual(natives.load(table_file(tmp, "ok.txt", good, *rows))[1].description, "logs the value")
            with self.assertRaises(ValueError):
                natives.load(table_file(tmp, "bad.txt", good.split(" |")[0], *rows))

    def test_a_native_row_names_its_arguments_as_it_pops_them(self):
        rows = [f"{i}   -" for i in range(2, natives.LAST_ID + 1)]
        good = "1    readInt   2  1  no    buffers  | buffer:readbuffer, count:int | the value | -1 | reads"
        with tempfile.TemporaryDirectory() as tmp:
            native = natives.load(table_file(tmp, "ok.txt", good, *rows))[1]
            self.assertEqual([(a.name, a.kind) for a in native.arguments], [("buffer", "readbuffer"), ("count", "int")])
            self.assertEqual((native.result, native.failure, native.description), ("the value", "-1", "reads"))
            for what, row in {"one argument short": good.replace(", count:int", ""),
                              "unknown kind": good.replace("count:int", "count:number"),
                              "no name": good.replace("count:int", ":int"),
                              "no result although it pushes": good.replace("the value", "-"),
                              "a result although it pushes nothing": good.replace("2  1  no", "2  0  no"),
                              "three columns": good.replace(" | -1 |", " |")}.items():
                with self.subTest(what), self.assertRaises(ValueError):
                    natives.load(table_file(tmp, "bad.txt", row, *rows))

    def test_fixed_natives_get_their_body_from_the_row(self):
        rows = [f"{i}   -" for i in range(3, natives.LAST_ID + 1)]
        named = "2    readInt   2  1  no    buffers  | buffer:readbuffer, count:int | the value | -1 | reads"
        cases = {"1    inert1   2  0  no    inert  | a:int, b:object | - | - | takes them": "Inert<2>",
                 "1    constant1   1  1  no    inert  | a:int | -1 | - | answers -1": "Constant<1, -1>",
                 "1    constant1   0  1  no    device  | does nothing": None,
                 "1    inert2   0  0  no    inert  | the wrong id": None,
                 "1    inert1   0  1  no    inert  | - | 0 | - | pushes": None,
                 "1    constant1   0  1  no    inert  | - | the value | - | no number": None}
        with tempfile.TemporaryDirectory() as tmp:
            for row, body in cases.items():
                with self.subTest(row):
                    path = table_file(tmp, "t.txt", row, named, *rows)
                    if body is None:
                        with self.assertRaises(ValueError):
                            natives.load(path)
                        continue
                    lines = natives.bodies(natives.load(path)).splitlines()[1:]
                    self.assertEqual(len(lines), natives.LAST_ID + 1)
                    self.assertEqual([line.split(",  //")[0].strip() for line in lines[:4]],
                                     ["CVMThread::CallMissingBody", body, "native_body::readInt",
                                      "CVMThread::CallMissingBody"])
                    header = natives.header(natives.load(path))
                    self.assertIn("bool readInt(CVMThread& thread);", header)
                    self.assertNotIn("bool inert1(", header)

    def test_an_opcode_stack_picture_names_what_it_pops_and_pushes(self):
        good = "1    add   -   2/1   add   -   | a b -> a+b | pushes a + b"
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(table.Table(table_file(tmp, "ok.txt", good)).by_code[1].stack, "a b -> a+b")
            self.assertEqual(table.Table(table_file(tmp, "ok.txt", good.replace("a b -> a+b", "a b -> (a OR b)")))
                             .by_code[1].stack, "a b -> (a OR b)")
            for picture in ("a -> a+b", "a b -> x y", "a b", "-"):
                with self.subTest(picture), self.assertRaises(ValueError):
                    table.Table(table_file(tmp, "bad.txt", good.replace("a b -> a+b", picture)))

    def test_generated_dispatch_matches_the_instruction_set(self):
        t = table.load()
        header = opcodes.header(t)
        handler_of = header.split("kOpHandler")[1].split("}};")[0]
        for code in sorted(UNDEFINED | set(range(251, 256))):
            entry = "hUndefinedMachine" if code in t.undefined_machine else "hUndefined"
            self.assertIn(f"    {entry},  // {code}\n", handler_of)
        # Each operand width has its own entry; aliases that agree in everything share one.
        self.assertIn("    hCallSuper16,  // 105 call_super_16\n", handler_of)
        self.assertIn("    hNop,  // 161 nop_alt2\n", handler_of)
        self.assertIn("    hPush8,  // 143 push_8_alt\n", handler_of)
        labels = opcodes.labels(t).splitlines()[1:]
        self.assertEqual(labels[:2], ["&&op_undefined,", "&&op_undefined_machine,"])
        self.assertEqual(len(labels), len(opcodes.handlers(t)))
        self.assertEqual(len(set(labels)), len(labels))
        # Every entry but the undefined ones is instantiated once, for its first opcode, with the
        # width its row gives and the fault check of the machine's opcodes.
        instances = opcodes.handler_lines(t).splitlines()[1:]
        self.assertEqual(len(instances), len(labels) - 2)
        self.assertIn("MACHINE_OPCODE(op_load_global_16, OpLoadGlobal<kOpLoadGlobal16>())", instances)
        self.assertIn("MACHINE_OPCODE(op_load_short, OpLoadElement<kOpLoadShort>(2))", instances)
        self.assertIn("OPCODE(op_if_lt_8, OpIfLt<kOpIfLt8>())", instances)
        operand_of = header.split("kOperand = ")[1].split("}};")[0]
        self.assertIn("    Operand::kJ16,  // 54 jz_16\n", operand_of)
        self.assertIn("    Operand::kU16,  // 71 load_global_16\n", operand_of)
        # The loop checks the machine's faults after its opcodes and the undefined ones among them.
        machine = {c for c, op in t.by_code.items() if op.machine}
        self.assertEqual(machine, (set(range(70, 137)) - set(range(100, 113)) - UNDEFINED) | {154, 155, 200, 201})
        self.assertEqual(t.undefined_machine, {c for c in UNDEFINED if 70 <= c <= 136 and not 100 <= c <= 112})

    def test_every_opcode_and_native_is_described(self):
        for op in table.load().by_code.values():
            self.assertTrue(op.description and op.handler, op.mnemonic)
        for n in natives.load().values():
            self.assertTrue(n.description, n.name)


class RoundTripTest(unittest.TestCase):
    def test_everything_reassembles_byte_for_byte(self):
        with open(EVERYTHING, encoding="utf-8") as f:
            data, arrays = asm.assemble(f.read())
        used = {b for b in disasm.parse(data)["code"]}
        text = disasm.disassemble(data, arrays)
        self.assertEqual(asm.assemble(text), (data, arrays))
        # Every opcode is there.
        mnemonics = {line.split()[0] for line in text.splitlines() if line.startswith("    ")}
        self.assertEqual(mnemonics - {".byte"}, set(table.load().by_name))
        self.assertIn(143, used)

    def test_data_and_odd_offsets_survive(self):
        # Undefined opcodes, a method inside another's code, bytes after the last method, a
        # jump field with non-zero spare bytes, a pool string cut short.
        source = (".globals 3\n.start 2\n.poolbytes 0541\n"
                  ".method a locals=0 args=0\n    .byte 09\n    push_8 5\n"
                  ".method b locals=0 args=0 code=2\n"
                  "    .byte 3201000100\n    yield\n    .byte 0c0d\n")
        data, arrays = asm.assemble(source)
        self.assertEqual(asm.assemble(disasm.disassemble(data, arrays)), (data, arrays))

    def test_arrays_the_code_does_not_name_stay_bytes(self):
        data, arrays = asm.assemble(HEADER + "    const_int_array a\n.array a [1]\n.array b size=2 [5]\n")
        text = disasm.disassemble(data, arrays)
        self.assertIn(".arrbytes", text)
        self.assertEqual(asm.assemble(text), (data, arrays))


class EncodingTest(unittest.TestCase):
    def test_operand_limits(self):
        cases = [
            ("push_8 -128", "8c80"), ("push_8 127", "8c7f"),
            ("push_16 -32768", "8d0080"), ("push_32 -1", "8effffffff"),
            ("load_global_8 255", "46ff"), ("load_global_16 65535", "47ffff"),
            ("jmp_8 -128", "3280000000"), ("jmp_16 32767", "33ff7f0000"),
            ("if_lt_8 -2", "b0fe"), ("if_lt_16 -32768", "b10080"),
            ("inc_local -128", "0a80"), ("new_16 65535", "79ffff"),
        ]
        for source, expected in cases:
            self.assertEqual(code_of("    " + source + "\n").hex(), expected, source)

    def test_range_errors(self):
        cases = ["push_8 128", "push_8 -129", "push_16 32768", "push_16 -32769",
                 "push_32 2147483648", "inc_local 128", "load_local_16 -32769",
                 "load_global_8 256", "load_global_8 -1", "load_global_16 65536",
                 "get_field_8 256", "new_8 256", "call_static_16 65536",
                 "jmp_8 128", "jmp_8 -129", "jmp_16 32768", "jz_32 2147483648",
                 "if_eq_8 128", "if_eq_16 -32769", "if_eq_32 2147483648",
                 "cast_8 -1", "call_virtual_8 300", "const_byte_array 2147483648"]
        for source in cases:
            with self.assertRaises(asm.AsmError, msg=source):
                code_of("    " + source + "\n")

    def test_sized_jump_to_a_far_label_is_an_error(self):
        with self.assertRaises(asm.AsmError):
            code_of("    if_eq_8 far\n" + "    nop\n" * 200 + "far:\n")

    def test_unsized_forms_pick_the_smallest(self):
        cases = [("push 5", "8c05"), ("push 300", "8d2c01"), ("push 70000", "8e70110100"),
                 ("load_global 255", "46ff"), ("load_global 256", "470001"),
                 ("load_global 65536", "4800000100"), ("load_local -129", "3d7fff"),
                 ("jmp 0", "3200000000"), ("jmp 200", "33c8000000")]
        for source, expected in cases:
            self.assertEqual(code_of("    " + source + "\n").hex(), expected, source)

    def test_relative_branches_grow_to_reach(self):
        code = code_of("top:\n" + "    nop\n" * 200 + "    if_eq top\n")
        self.assertEqual(code[200], 171)  # if_eq_16
        self.assertEqual(struct.unpack_from("<h", code, 201)[0], -203)
        code = code_of("    if_ne next\nnext:\n")
        self.assertEqual(code.hex(), "ad00")

    def test_jump_targets_count_from_after_the_field(self):
        code = code_of("back:\n    jnz_8 back\n    jz fwd\n    nop\nfwd:\n")
        self.assertEqual(code.hex(), "38fb000000" + "3501000000" + "00")

    def test_switch_tables(self):
        self.assertEqual(code_of("    switch\n").hex(), "a200000000")
        code = code_of("a:\n    switch 1 a, -2 b\nb:\n")
        n, v0, o0, v1, o1 = struct.unpack_from("<Iiiii", code, 1)
        self.assertEqual((n, v0, v1), (2, 1, -2))
        self.assertEqual(o0, -13)  # from the byte after the first pair to 0
        self.assertEqual(o1, 0)

    def test_pool_strings(self):
        data, _ = asm.assemble('.string a "ab"\n.string bar "|"\n.string e "\\x7f\\"x"\n'
                               + HEADER + "    push @bar\n    push @e\n")
        f = disasm.parse(data)
        self.assertEqual(f["pool"], b"\x02ab\x01|\x03\x7f\"x")
        self.assertEqual(f["code"].hex(), "8c03" + "8c05")
        with self.assertRaises(asm.AsmError):
            asm.assemble('.string a "\u4e00"\n')

    def test_tables(self):
        source = (".start A.run\n.class A\n.field f\n.field g 5\n.class B : A\n.field h\n.class Z : 9 words=0\n"
                  ".vtable A.run\n.vtable A.run B.x\n.event 2 1\n.wellknown 1 B.h\n"
                  ".native n id=77 args=1\n.method A.run locals=1 args=1\n    get_this_field g\n"
                  ".method B.x locals=0 args=1\n    get_this_field h\n    return\n")
        f = disasm.parse(asm.assemble(source)[0])
        self.assertEqual(f["classes"], [(0, 6, 0), (1, 7, 0), (9, 0, 0)])
        self.assertEqual(f["vtables"], [[2], [2, 3]])
        self.assertEqual(f["events"], [0, 0, 1])
        # A field the map skips is 65535, a word no object has: 0 is word 0 of the global object.
        self.assertEqual(f["wellknown"], [65535, 6])
        ranged = disasm.parse(asm.assemble(".wellknown 2..4 10\n.wellknown 6 3\n.wellknown 7 0\n")[0])
        self.assertEqual(ranged["wellknown"], [65535, 65535, 10, 11, 12, 65535, 3, 0])
        for bad in (".wellknown 4..2 1\n", ".wellknown 0..9 65530\n"):
            with self.assertRaises(asm.AsmError):
                asm.assemble(bad)
        self.assertEqual(f["methods"], [(77, 0, 1, 4), (0, 1, 1, 0), (2, 0, 1, 0)])
        with self.assertRaises(asm.AsmError):  # h is not a field of A
            asm.assemble(".class A\n.class B : A\n.field h\n.method A.m locals=0 args=1\n"
                         "    get_this_field h\n")

    def test_constant_arrays(self):
        _, arrays = asm.assemble(HEADER + "    const_short_array a\n    const_byte_array b\n"
                                 ".array a [[1, -1], [2]]\n.array b [300]\n")
        self.assertEqual(arrays.hex(), "02000000" "02000000" "02000000" "0100ffff"
                         "01000000" "0200" "01000000" "01000000" "2c")
        for bad in ("    const_int_array a\n    const_byte_array a\n.array a [1]\n",
                    ".array a [[1], 2]\n", ".array a [[1], [[2]]]\n", ".array a size=3 [1]\n",
                    ".array a 5\n"):
            with self.assertRaises(asm.AsmError, msg=bad):
                asm.assemble(HEADER + bad)


class FieldTest(unittest.TestCase):
    def test_a_field_lies_inside_the_object_after_its_class_id(self):
        cases = [
            (".class A\n.field a 0\n", "game.asm:2: field a of A cannot be word 0"),
            (".class A words=3\n.field a 0\n", "game.asm:2: field a of A cannot be word 0"),
            (".class A words=3\n.field a 3\n", "game.asm:2: field a of A is word 3, outside the class's words=3"),
            (".class A words=3\n.field a\n.field b\n.field c\n",  # c defaults to word 3
             "game.asm:4: field c of A is word 3, outside the class's words=3"),
            (".class A words=1\n.field a\n", "game.asm:2: field a of A is word 1, outside the class's words=1: "
                                              "it has no room for fields"),
            (".class A words=3\n.class B : A words=4\n.field b\n.field c\n",  # after A's words 1, 2
             "game.asm:4: field c of B is word 4, outside the class's words=4"),
            (".class B : A words=3\n.field b\n.class A words=3\n",  # a superclass named later counts too
             "game.asm:2: field b of B is word 3, outside the class's words=3"),
            (".class A words=3\n.field a 1\n.field b 2\n", None),
            (".class A\n.field a 7\n", None),  # words follow the fields
            (".class A words=3\n.field a\n.class B : A words=4\n.field b\n", None),
        ]
        for source, error in cases:
            with self.subTest(source):
                if error is None:
                    asm.assemble(source, "game.asm")
                else:
                    with self.assertRaises(asm.AsmError) as caught:
                        asm.assemble(source, "game.asm")
                    self.assertTrue(str(caught.exception).startswith(error), str(caught.exception))


# A program for the stack check: natives, two classes whose methods for slot 0 take a receiver
# and an argument and answer a value (those for slot 1 differ), and the methods the cases call.
STACK_HEAD = (".globals 4\n.start main\n.slot act 0\n.slot differs 1\n"
              ".native draw id=drawSprite args=3\n.native held id=isKeyHeld args=1\n"
              ".native switch_to id=startPackage args=1\n.native own id=650 args=1 checked=no\n"
              ".class A\n.class B : A\n.vtable A.act two\n.vtable B.act none\n"
              ".method A.act locals=0 args=2\n    load_local -4\n    return_value\n"
              ".method B.act locals=0 args=2\n    push 1\n    return_value\n"
              ".method two locals=0 args=2\n    push 0\n    return_value\n"
              ".method none locals=0 args=1\n    return\n"
              ".method forever locals=0 args=0\nspin:\n    yield\n    jmp spin\n"
              ".method main locals=0 args=0\n    yield\n")
STACK_LINE = STACK_HEAD.count("\n") + 2  # the first line of a case's body


class StackDepthTest(unittest.TestCase):
    def check(self, body, header=".method m locals=1 args=1"):
        """The note of the stack check, or the AsmError it raises."""
        a = asm.Assembler("game.asm")
        a.assemble(STACK_HEAD + header + "\n" + body)
        self.assertLessEqual(len(a.notes), 1)
        return a.notes[0] if a.notes else None

    def test_a_pop_below_the_frame_is_refused_at_its_line(self):
        cases = [
            ("one pop too many", "    push 1\n    pop\n    pop\n    return\n", 2, "pop"),
            ("a return with no value to return", "    return_value\n", 0, "return_value"),
            ("a native given too few arguments", "    push 0\n    push 0\n    call_static draw\n    return\n",
             2, "call_static_8 draw"),
            ("a method given too few arguments", "    push 0\n    call_static two\n    return\n", 1,
             "call_static_8 two"),
            ("the value of a method that returns none", "    push 0\n    call_static none\n    pop\n    return\n",
             2, "pop"),
            ("a pop on the path a branch does not take",
             "    push 0\n    jz skip\n    pop\nskip:\n    return\n", 2, "pop"),
            ("a switch target", "    push 1\n    switch 1 there\n    return\nthere:\n    store_local 0\n    return\n",
             4, "store_local_8 0"),
            ("a pop after a yield", "    yield\n    pop\n    return\n", 1, "pop"),
            ("a virtual call short of its receiver", "    push 5\n    push 1\n    call_virtual act\n    return\n",
             2, "call_virtual_8 act"),
            ("one value of a two-value compare", "    push 1\n    if_lt done\ndone:\n    return\n", 1, "if_lt_8 done"),
        ]
        for what, body, line, shown in cases:
            with self.subTest(what), self.assertRaises(asm.AsmError) as caught:
                self.check(body)
            self.assertTrue(str(caught.exception).startswith(f"game.asm:{STACK_LINE + line}: {shown} pops below the "
                                                             "frame of method m: "), str(caught.exception))

    def test_a_return_of_no_value_where_other_paths_return_one_is_refused(self):
        # (what, the body of method m, the line of the refused return or None, the return that gives a value)
        cases = [
            ("return beside return_value", "    push 0\n    jz give\n    return\ngive:\n    push 1\n"
                                           "    return_value\n", 2, "return_value at game.asm:{}".format(STACK_LINE + 5)),
            ("return beside return_this", "    push 0\n    jz empty\n    return_this\nempty:\n    return\n", 4,
             "return_this at game.asm:{}".format(STACK_LINE + 2)),
            ("a return of no value on every path", "    push 0\n    jz other\n    return\nother:\n    return\n",
             None, None),
            ("a value on every path", "    push 0\n    jz other\n    push 1\n    return_value\nother:\n"
                                      "    return_this\n", None, None),
        ]
        for what, body, line, valued in cases:
            with self.subTest(what):
                if line is None:
                    self.assertIsNone(self.check(body))
                    continue
                with self.assertRaises(asm.AsmError) as caught:
                    self.check(body)
                self.assertEqual(str(caught.exception),
                                 f"game.asm:{STACK_LINE + line}: return leaves no value, where method m returns one on "
                                 f"other paths ({valued}): after this return its caller would take a value of its "
                                 f"own as the result; push a value and return_value")

    def test_code_whose_stack_stays_in_its_frame_passes_without_a_note(self):
        cases = [
            ("values taken as pushed", "    push 1\n    push 2\n    add\n    store_local 0\n    return\n"),
            ("a native's arguments and answer", "    push 19\n    call_static held\n    pop\n    return\n"),
            ("a method's arguments and answer", "    push 1\n    push 2\n    call_static two\n    return_value\n"),
            ("a virtual call with its receiver, arguments and count",
             "    load_local -4\n    push 7\n    push 1\n    call_virtual act\n    return_value\n"),
            ("branches that meet at one depth",
             "    push 0\n    jz other\n    push 1\n    jmp join\nother:\n    push 2\njoin:\n    return_value\n"),
            ("a loop that keeps its depth",
             "top:\n    inc_local 0\n    load_local 0\n    push 9\n    if_lt top\n    return\n"),
            ("a thread's loop",
             "top:\n    push 0\n    push 0\n    push 0\n    call_static draw\n    yield\n    jmp top\n"),
            ("a return drops what the method leaves", "    push 1\n    push 2\n    return\n"),
            ("code after a call that never returns", "    call_static forever\n    pop\n"),
            ("a count pushed by dup",
             "    load_local -4\n    push 1\n    dup\n    call_virtual act\n    return_value\n"),
        ]
        for what, body in cases:
            with self.subTest(what):
                self.assertIsNone(self.check(body))

    def test_a_depth_the_code_alone_does_not_tell_gets_one_note(self):
        cases = [
            ("paths that meet with different depths", "    push 0\n    jz join\n    push 1\njoin:\n    return\n",
             4, "paths meet here with 0 and 1 values on the stack"),
            ("a loop that grows the stack", "top:\n    push 1\n    jmp top\n", 1, "paths meet here with 0 and 1"),
            ("a loop that shrinks the stack", "    push 0\nback:\n    pop\n    jmp back\n", 2,
             "paths meet here with 1 and 0"),
            ("a count of arguments chosen at run time",
             "    load_local -4\n    load_local 0\n    call_virtual act\n    return\n", 2,
             "call_virtual_8 without a constant count of arguments pushed just before it"),
            ("a slot whose methods differ", "    load_local -4\n    push 1\n    call_virtual differs\n    return\n",
             2, "call_virtual_8 of slot 1, whose methods take or leave different counts"),
            ("a slot no table has", "    load_local -4\n    push 0\n    call_virtual 2\n    return\n",
             2, "call_virtual_8 of slot 2, which no virtual table has"),
            ("a native that answers a value or none", "    push 1\n    call_static switch_to\n    return\n", 1,
             "a call of startPackage, which leaves a value or none as it decides"),
            ("a test's own native", "    push 1\n    call_static own\n    return\n", 1,
             "a call of native method own, whose effect the native table does not give"),
            ("raw bytes", "    push 1\n    .byte d2\n    return\n", 1, "control reaches raw bytes of the code"),
            ("a jump into an instruction", "    push_32 0\n    jmp_8 -4\n", 1,
             "control reaches offset 23, inside an instruction"),
            ("a jump out of the code", "    jmp_32 100000\n", 0, "control reaches offset 100022, outside the code"),
            ("two unknowns, one note", "    push 0\n    jz join\n    push 1\njoin:\n    .byte d2\n    .byte d2\n", 4,
             "control reaches raw bytes of the code"),
        ]
        for what, body, line, reason in cases:
            with self.subTest(what):
                note = self.check(body)
                self.assertIsNotNone(note)
                self.assertTrue(note.startswith(f"game.asm:{STACK_LINE + line}: note: the stack depth of method m "
                                                f"is not known past here: {reason}"), note)
                self.assertTrue(note.endswith("; the machine checks it as it runs"), note)

    def test_the_main_code_ends_at_its_yield(self):
        # After its yield the main code's thread runs callbacks: the method that follows is not
        # the main code's continuation.
        source = (".globals 0\n.start main\n.method main locals=0 args=0\n    push 0\n    yield\n"
                  ".method after locals=1 args=1\n    store_local 0\n    return\n")
        with self.assertRaisesRegex(asm.AsmError, r"^game\.asm:7: store_local_8 0 pops below the frame of method "
                                                  r"after"):
            asm.assemble(source, "game.asm")
        asm.assemble(source.replace("    store_local 0\n", "    load_local -4\n    store_local 0\n"), "game.asm")
        with self.assertRaisesRegex(asm.AsmError, r"^game\.asm:4: pop pops below the frame of the main code"):
            asm.assemble(".globals 0\n.start main\n.method main locals=0 args=0\n    pop\n    yield\n", "game.asm")

    def test_checked_no_leaves_the_stack_to_the_machine(self):
        for source in (".globals 0\n.start main\n.method main locals=0 args=0 checked=no\n    pop\n    yield\n",
                       ".globals 0\n.start main checked=no\n.method main locals=0 args=0\n    pop\n    yield\n",
                       ".globals 0\n.start main\n.method main locals=0 args=0\n    yield\n"
                       ".method m locals=0 args=0 checked=no\n    pop\n    return\n"):
            with self.subTest(source):
                a = asm.Assembler()
                a.assemble(source)
                self.assertEqual(a.notes, [])

    def test_pkgtool_tells_a_note_once(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "p.asm"), "w", encoding="utf-8") as f:
                f.write(".globals 0\n.start main\n.method main locals=0 args=0\n    push 0\n    jz j\n"
                        "    push 1\nj:\n    yield\n.array a [1]\n    const_int_array a\n")
            with open(os.path.join(d, "m.json"), "w", encoding="utf-8") as f:
                json.dump({"files": [{"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"},
                                     {"name": "allscripts1.arr", "type": "classfile", "source": "p.asm"}]}, f)
            stderr = io.StringIO()
            with contextlib.redirect_stderr(stderr):
                self.assertEqual(pkgtool.main([os.path.join(d, "m.json"), "-o", os.path.join(d, "out")]), 0)
            self.assertEqual(stderr.getvalue().splitlines(),
                             ["p.asm:8: note: the stack depth of the main code is not known past here: paths meet "
                              "here with 0 and 1 values on the stack; the machine checks it as it runs"])


class MistakeTest(unittest.TestCase):
    """What would run wrong and the assembler can see: refused at the line that holds it."""

    def test_each_mistake_is_refused_at_its_line(self):
        head = ".globals 0\n.start main\n.method main locals=0 args=0\n    yield\n"  # lines 1 to 4
        two = head + ".method a locals=1 args=0\ntop:\n    return\n.method b locals=0 args=0\n"  # b's code: line 9
        virtual = (".globals 0\n.start main\n.slot act 0\n.class A\n.vtable A.act\n.method A.act locals=0 args=1\n"
                   "    return\n.method main locals=0 args=0\n    new A\n")  # main's code goes on at line 10
        cases = [
            ("a jump to another method's label", two + "    jmp top\n    return\n", 9,
             "jmp_8 top: the label lies in method a, not in method b: a jump cannot leave its method"),
            ("a branch to another method's start", two + "    push 0\n    jz a\n    return\n", 10,
             "jz_8 a: the label lies in method a, not in method b"),
            ("a switch target in another method", two + "    push 0\n    switch 1 top\n    return\n", 10,
             "switch top: the label lies in method a, not in method b"),
            ("a local past locals=", head + ".method c locals=2 args=1\n    load_local -4\n    store_local 2\n"
             "    return\n", 7, "store_local_8 2: local 2 lies past the locals of c: locals=2 gives it locals 0 to 1"),
            ("a local of a method without locals", head + ".method c locals=0 args=0\n    inc_local 0\n    return\n",
             6, "inc_local 0: local 0 lies past the locals of c: locals=0 gives it no locals"),
            ("a virtual call with more arguments than the method declares",
             virtual + "    push 5\n    push 1\n    call_virtual act\n    yield\n", 12,
             "call_virtual_8 act passes 1 argument(s) after the receiver, but A.act declares args=1 (the receiver and "
             "0 more): its return would leave 1 value(s) on the stack"),
            ("a file with code and no .start", ".globals 0\n.native draw id=drawSprite args=3\n"
             ".method m locals=0 args=0\n    yield\n", 3,
             "the file has code but no .start: the machine would run the code at offset 0 (method m) as the main "
             "code; name the main code with .start TARGET"),
            ("a thread's loop that leaves a value each frame",
             head + ".method t locals=0 args=0\ntop:\n    push 1\n    yield\n    jmp top\n", 9,
             "jmp_8 back to the loop at line 7 leaves 1 more value(s) on the stack each time round, and the loop "
             "yields: every frame adds 1 until the stack is full"),
        ]
        for what, source, line, message in cases:
            with self.subTest(what):
                with self.assertRaises(asm.AsmError) as caught:
                    asm.assemble(source, "game.asm")
                self.assertEqual(str(caught.exception).splitlines()[0][:len(f"game.asm:{line}: {message}")],
                                 f"game.asm:{line}: {message}")

    def test_what_stays_in_its_method_and_frame_passes(self):
        head = ".globals 0\n.start main\n.method main locals=0 args=0\n    yield\n"
        cases = [
            ("a jump and a switch inside the method",
             head + ".method b locals=1 args=1\nagain:\n    load_local 0\n    switch 1 again\n    load_local 0\n    jz again\n"
             "    load_local -4\n    return_value\n"),
            ("the method's last local and its argument", head + ".method c locals=3 args=1\n    load_local -4\n"
             "    store_local 2\n    return\n"),
            ("a local of a method left to the machine", head + ".method c locals=0 args=0 checked=no\n"
             "    load_local 5\n    return\n"),
            ("a thread's loop that keeps its depth", head + ".method t locals=0 args=0\ntop:\n    push 1\n    pop\n"
             "    yield\n    jmp top\n"),
            ("a file of constant arrays alone", ".globals 0\n.array a [1, 2]\n"),
        ]
        for what, source in cases:
            with self.subTest(what):
                asm.assemble(source, "game.asm")


class WellKnownTest(unittest.TestCase):
    def test_a_native_on_an_object_of_unmapped_well_known_fields_is_warned_once_for_each_kind(self):
        head = (".globals 0\n.start main\n.native cs id=createOrFreeString args=2\n"
                ".native cj id=createOrFreeJson args=2\n.native bind id=bindFont args=2\n"
                ".class S words=9\n.field a 1\n")

        def program(maps, *calls):
            code = "".join(f"    push 0\n    push 1\n    call_static {c}\n" for c in calls)
            return head + maps + ".method main locals=0 args=0\n" + code + "    yield\n"

        def warning(line, native, kind, argument, fields):
            return (f"game.asm:{line}: warning: {native} takes a {kind} object ({argument}), and the class file maps "
                    f"no word for its well-known {fields}: the machine reads -1 there and drops what the native "
                    f"writes; map each with .wellknown K Class.field")

        # (what, the map lines, the natives called, the warnings)
        cases = [
            ("a String and a JSON value, none mapped, each called twice", "", ("cs", "cj", "cs", "cj"),
             [warning(11, "createOrFreeString", "string", "text", "field 14"),
              warning(14, "createOrFreeJson", "json", "value", "field 15")]),
            ("the String's field mapped", ".wellknown 14 S.a\n", ("cs", "cj"),
             [warning(15, "createOrFreeJson", "json", "value", "field 15")]),
            ("a font's fields mapped but one", ".wellknown 18..21 2\n", ("bind",),
             [warning(12, "bindFont", "font", "font", "field 22")]),
            ("the fields bindFont uses", ".wellknown 18..22 2\n", ("bind",), []),
            ("a field mapped to word 0 is not mapped", ".wellknown 14 0\n", ("cs",),
             [warning(12, "createOrFreeString", "string", "text", "field 14")]),
        ]
        for what, maps, calls, expected in cases:
            with self.subTest(what):
                a = asm.Assembler("game.asm")
                a.assemble(program(maps, *calls))
                self.assertEqual(a.notes, expected)


class PackageTest(unittest.TestCase):
    def test_pkgtool_builds_both_files(self):
        import json
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "p.asm"), "w", encoding="utf-8") as f:
                f.write(HEADER + "    const_int_array a\n    yield\n.array a [1, 2]\n")
            manifest = {"files": [
                {"name": "allscripts1.bin", "type": "classfile", "source": "p.asm"},
                {"name": "allscripts1.arr", "type": "classfile", "source": "p.asm"},
                {"name": "cut.bin", "type": "classfile", "source": "p.asm", "truncate": 10,
                 "patch": {"0": "4b42"}}]}
            with open(os.path.join(d, "m.json"), "w", encoding="utf-8") as f:
                json.dump(manifest, f)
            out = os.path.join(d, "out")
            pkgtool.main([os.path.join(d, "m.json"), "-o", out])
            with open(os.path.join(out, "allscripts1.bin"), "rb") as f:
                self.assertEqual(f.read(4), b"KBIN")
            with open(os.path.join(out, "allscripts1.arr"), "rb") as f:
                self.assertEqual(f.read().hex(), "01000000" "02000000" "01000000" "02000000")
            with open(os.path.join(out, "cut.bin"), "rb") as f:
                self.assertEqual(len(f.read()), 10)


if __name__ == "__main__":
    unittest.main()
