#!/usr/bin/env python3
"""Writes the object machine's opcode tables from opcodes.txt (beside this file).

    opcodes.py --header OUT.h --labels OUT.inc --handlers OUT.inc
        --header    the opcode enum, each opcode's operand encoding and stack effect, the
                    dispatch entries, opcode -> entry, and the opcode names
        --labels    the interpreter's label table, one &&op_ENTRY per entry in enum order
        --handlers  one line per defined entry for the interpreter to expand:
                    OPCODE(op_ENTRY, OpHandler<kOpFirst>(ARG)), or MACHINE_OPCODE(...) for the
                    opcodes whose work goes through the machine
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from classasm import table  # noqa: E402
from generated_file import write  # noqa: E402

NOTE = "// Generated from tools/classasm/opcodes.txt by tools/classasm/opcodes.py; do not edit."

# The two entries of the opcodes without a row: undefined ones, and undefined ones in the range
# of the machine's opcodes (checked for faults as those are).
UNDEFINED = "undefined"
UNDEFINED_MACHINE = "undefined_machine"

OPERAND_KINDS = ["none", "u8", "u16", "s8", "s16", "s32", "j8", "j16", "j32", "r8", "r16", "r32", "switch"]


def camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def handler_call(op):
    """The handler of a row and its constant argument (None without one)."""
    m = re.fullmatch(r"(\w+)(?:\((\w+)\))?", op.handler)
    if not m:
        raise ValueError(f"opcode {op.code}: bad handler '{op.handler}'")
    return m.group(1), m.group(2)


def operand_kind(op):
    return op.operands[0].kind if op.operands else "none"


class Entry:
    """One entry of the dispatch: the opcodes that share a handler, an operand kind, an argument and
    the machine flag, instantiated for the first of them."""

    def __init__(self, op):
        self.first = op
        self.label = op.mnemonic
        self.handler, self.arg = handler_call(op)
        self.machine = op.machine

    def key(self):
        return Entry.key_of(self.first)

    @staticmethod
    def key_of(op):
        return handler_call(op), operand_kind(op), op.machine


def entries(t):
    """The defined entries in the order of their first opcode, and opcode -> entry label."""
    out, by_key, label_of = [], {}, {}
    for code in sorted(t.by_code):
        op = t.by_code[code]
        if len(op.operands) > 1:
            raise ValueError(f"opcode {code}: the interpreter reads one operand")
        key = Entry.key_of(op)
        if key not in by_key:
            by_key[key] = Entry(op)
            out.append(by_key[key])
        label_of[code] = by_key[key].label
    return out, label_of


def handlers(t):
    """Every entry's label in dispatch order, the two undefined ones first."""
    return [UNDEFINED, UNDEFINED_MACHINE] + [e.label for e in entries(t)[0]]


def entry_of(t, code, label_of):
    if code in label_of:
        return label_of[code]
    return UNDEFINED_MACHINE if code in t.undefined_machine else UNDEFINED


def stack_count(text):
    return -1 if text == "?" else int(text)


def header(t):
    _, label_of = entries(t)
    lines = [NOTE, "#pragma once", "", "#include <array>", "#include <cstdint>", "",
             "namespace vm_opcodes {", "", "enum Opcode : uint8_t {"]
    for code in sorted(t.by_code):
        lines.append(f"    kOp{camel(t.by_code[code].mnemonic)} = {code},")
    lines += ["};", "",
              "// How an opcode's operand is encoded (tools/classasm/opcodes.txt describes each kind).",
              "enum class Operand : uint8_t {"]
    lines += [f"    k{camel(kind)}," for kind in OPERAND_KINDS]
    lines += ["};", "", "inline constexpr std::array<Operand, 256> kOperand = {{"]
    for code in range(256):
        op = t.by_code.get(code)
        lines.append(f"    Operand::k{camel(operand_kind(op))},  // {code} {op.mnemonic}" if op
                     else f"    Operand::kNone,  // {code}")
    lines += ["}};", "",
              "// The values an opcode pops and pushes; -1 where the method or the operand decides.",
              "inline constexpr std::array<int8_t, 256> kPops = {{"]
    lines += stack_rows(t, lambda op: op.pops)
    lines += ["}};", "inline constexpr std::array<int8_t, 256> kPushes = {{"]
    lines += stack_rows(t, lambda op: op.pushes)
    lines += ["}};", "", "// The interpreter's dispatch entries, in the order of its label table.", "enum Handler : uint8_t {"]
    for h in handlers(t):
        lines.append(f"    h{camel(h)},")
    lines += ["    kHandlerCount", "};", "",
              "// Opcode to dispatch entry.",
              "inline constexpr std::array<uint8_t, 256> kOpHandler = {{"]
    for code in range(256):
        op = t.by_code.get(code)
        entry = camel(entry_of(t, code, label_of))
        lines.append(f"    h{entry},  // {code} {op.mnemonic}" if op else f"    h{entry},  // {code}")
    lines += ["}};", "", "// Opcode names for the trace; nullptr where no opcode is defined.",
              "inline constexpr std::array<const char*, 256> kOpcodeNames = {{"]
    for code in range(256):
        op = t.by_code.get(code)
        lines.append(f'    "{op.mnemonic}",' if op else "    nullptr,")
    lines += ["}};", "", "}  // namespace vm_opcodes", ""]
    return "\n".join(lines)


def stack_rows(t, field):
    rows, row = [], []
    for code in range(256):
        op = t.by_code.get(code)
        row.append(str(stack_count(field(op))) if op else "0")
        if len(row) == 16:
            rows.append(f"    {', '.join(row)},  // {code - 15}..{code}")
            row = []
    return rows


def labels(t):
    return NOTE + "\n" + "\n".join(f"&&op_{h}," for h in handlers(t)) + "\n"


def handler_lines(t):
    out = [NOTE]
    for e in entries(t)[0]:
        macro = "MACHINE_OPCODE" if e.machine else "OPCODE"
        arg = e.arg or ""
        out.append(f"{macro}(op_{e.label}, Op{camel(e.handler)}<kOp{camel(e.first.mnemonic)}>({arg}))")
    return "\n".join(out) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--header", required=True)
    ap.add_argument("--labels", required=True)
    ap.add_argument("--handlers", required=True)
    args = ap.parse_args(argv)
    t = table.load()
    write(args.header, header(t))
    write(args.labels, labels(t))
    write(args.handlers, handler_lines(t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
