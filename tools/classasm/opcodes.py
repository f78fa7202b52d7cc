#!/usr/bin/env python3
"""Writes the object machine's opcode tables from opcodes.txt (beside this file).

    opcodes.py --header OUT.h --labels OUT.inc
        OUT.h    the opcode enum, the handler enum, opcode -> handler and the calls-the-machine set
        OUT.inc  the interpreter's label table, one &&op_HANDLER per handler in enum order
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from classasm import table  # noqa: E402
from generated_file import write  # noqa: E402

NOTE = "// Generated from tools/classasm/opcodes.txt by tools/classasm/opcodes.py; do not edit."


def camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def handlers(t):
    """The handlers in the order of their first opcode, after the undefined one."""
    out = ["undefined"]
    for code in sorted(t.by_code):
        h = t.by_code[code].handler
        if h not in out:
            out.append(h)
    return out


def header(t):
    names = handlers(t)
    lines = [NOTE, "#pragma once", "", "#include <array>", "#include <cstdint>", "",
             "namespace vm_opcodes {", "", "enum Opcode : uint8_t {"]
    for code in sorted(t.by_code):
        lines.append(f"    kOp{camel(t.by_code[code].mnemonic)} = {code},")
    lines += ["};", "", "// The interpreter's handlers, in the order of its label table.", "enum Handler : uint8_t {"]
    for h in names:
        lines.append(f"    h{camel(h)},")
    lines += ["    kHandlerCount", "};", "",
              "// Opcode to handler; opcodes without one are undefined.",
              "inline constexpr std::array<uint8_t, 256> kOpHandler = {{"]
    for code in range(256):
        op = t.by_code.get(code)
        lines.append(f"    h{camel(op.handler)},  // {code} {op.mnemonic}" if op else f"    hUndefined,  // {code}")
    lines += ["}};", "",
              "// Opcodes whose work goes through the machine (globals, fields, arrays, objects, casts),",
              "// which may fault, and the undefined opcodes in their range: the loop looks at the",
              "// machine's fault count after these only.",
              "inline constexpr std::array<bool, 256> kCallsMachine = {{"]
    row = []
    for code in range(256):
        op = t.by_code.get(code)
        row.append("true" if (op and op.machine) or code in t.undefined_machine else "false")
        if len(row) == 8:
            lines.append(f"    {', '.join(row)},  // {code - 7}..{code}")
            row = []
    lines += ["}};", "", "// Opcode names for the trace; nullptr where no opcode is defined.",
              "inline constexpr std::array<const char*, 256> kOpcodeNames = {{"]
    for code in range(256):
        op = t.by_code.get(code)
        lines.append(f'    "{op.mnemonic}",' if op else "    nullptr,")
    lines += ["}};", "", "}  // namespace vm_opcodes", ""]
    return "\n".join(lines)


def labels(t):
    return NOTE + "\n" + "\n".join(f"&&op_{h}," for h in handlers(t)) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--header", required=True)
    ap.add_argument("--labels", required=True)
    args = ap.parse_args(argv)
    t = table.load()
    write(args.header, header(t))
    write(args.labels, labels(t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
