#!/usr/bin/env python3
"""Writes the authors' reference, docs/commands.md and docs/natives.md, from the command table
(tools/scriptasm/commands.txt), the opcode table and the native table (tools/classasm/).

    gen_docs.py --out DIR      writes both files into DIR
    gen_docs.py --check DIR    fails when DIR's files differ from what the tables make
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from classasm import natives as native_table  # noqa: E402
from generated_file import write  # noqa: E402
from classasm import table as opcode_table  # noqa: E402
from scriptasm import table as command_table  # noqa: E402


def cell(text):
    return text.replace("|", "/")


def operands_text(operands):
    return ", ".join(o.kind if o.what == o.kind else f"{o.kind} {o.what}" for o in operands) or "-"


def commands_md():
    t = command_table.load()
    out = ["# Script commands", "",
           "Generated from tools/scriptasm/commands.txt by tools/gen_docs.py; do not edit.", "",
           "A command is one byte (mode in bits 6-7, code in bits 0-5), a mask byte in mode 2, then its",
           "operands. Code 0x3f is the escape prefix: the escape code follows, and a multiplexer reads",
           "a sub-command byte after it. F is the object's accumulator; o8..o32 operands take one bit",
           "of the operand mask each (a set bit: the value names a variable).", "",
           "## Main page", "",
           "| code | name | operands | what it does |", "|---|---|---|---|"]
    for code in sorted(t.main):
        row = t.main[code]
        out.append(f"| 0x{code:02x} | `{row.mnemonic}` | {operands_text(row.operands)} | {cell(row.description)} |")
    out += ["", "## Escape page (0x3f, then the code)", "",
            "| code | name | operands | what it does |", "|---|---|---|---|"]
    for code in range(256):
        if code in t.muxes:
            mux = t.muxes[code]
            sign = "signed" if mux.signed else "unsigned"
            out.append(f"| 0x{code:02x} | `{mux.mnemonic}` | {sign} sub-command byte | {cell(mux.description)} |")
            for value in sorted(mux.subs):
                row = mux.subs[value]
                out.append(f"| 0x{code:02x} {value} | `{row.mnemonic}` | {operands_text(row.operands)} | "
                           f"{cell(row.description)} |")
        else:
            row = t.esc[code]
            out.append(f"| 0x{code:02x} | `{row.mnemonic}` | {operands_text(row.operands)} | {cell(row.description)} |")
    return "\n".join(out) + "\n"


def natives_md():
    ops = opcode_table.load()
    natives = native_table.load()
    out = ["# Object machine: opcodes and natives", "",
           "Generated from tools/classasm/opcodes.txt and tools/classasm/natives.txt by tools/gen_docs.py;",
           "do not edit.", "",
           "## Opcodes", "",
           "Stack: values popped/values pushed (? where the method or the operand decides).", "",
           "| code | name | operands | stack | what it does |", "|---|---|---|---|---|"]
    for code in sorted(ops.by_code):
        op = ops.by_code[code]
        out.append(f"| {code} | `{op.mnemonic}` | {operands_text(op.operands)} | {op.pops}/{op.pushes} | "
                   f"{cell(op.description)} |")
    out += ["", "## Natives", "",
            "Called by id. Arguments: the values the native pops; result: what it pushes (- none, ? as it",
            "decides). An id not listed has no native: calling it ends the program.", "",
            "| id | name | arguments | result | what it does |", "|---|---|---|---|---|"]
    for id_ in sorted(natives):
        n = natives[id_]
        pushes = "?" if n.pushes is None else str(n.pushes)
        out.append(f"| {id_} | `{n.name}` | {n.pops} | {pushes} | {cell(n.description)} |")
    return "\n".join(out) + "\n"


FILES = {"commands.md": commands_md, "natives.md": natives_md}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--out")
    group.add_argument("--check")
    args = ap.parse_args(argv)
    stale = []
    for name, make in FILES.items():
        text = make()
        if args.out:
            write(os.path.join(args.out, name), text)
        else:
            try:
                with open(os.path.join(args.check, name), encoding="utf-8") as f:
                    if f.read() == text:
                        continue
            except OSError:
                pass
            stale.append(name)
    if stale:
        print(f"{', '.join(stale)} differ from the tables: run tools/gen_docs.py --out docs", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
