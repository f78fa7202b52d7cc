#!/usr/bin/env python3
"""Writes the authors' reference, docs/commands.md and docs/natives.md, from the command table
(tools/scriptasm/commands.txt), the opcode table and the native table (tools/classasm/).

    gen_docs.py --out DIR      writes both files into DIR
    gen_docs.py --check DIR    fails when DIR's files differ from what the tables make, or when a
                               row of the tables would not read as a whole description (see lint)
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from classasm import natives as native_table  # noqa: E402
from generated_file import write  # noqa: E402
from classasm import table as opcode_table  # noqa: E402
from scriptasm import table as command_table  # noqa: E402

# What each kind of native argument must be.
ARGUMENT_KINDS = {
    "int": "a number",
    "flag": "0 for no, any other number for yes",
    "string": "a String object: an object whose class maps well-known field 14, made with `createOrFreeString` "
              "(one it never gave a line reads as empty and is told once; a pool string offset ends the program, "
              "\"a pool string (offset N, ...) is given where a String object stands\")",
    "pool": "a pool string: the offset that `push @label` pushes for a `.string label \"text\"` (a String object "
            "there reads as empty and is told once)",
    "object": "any object",
    "array": "an array of any element size; an object of a class or the global object ends the program "
             "(\"not an array: N is an object of class C\")",
    "bytes": "a byte array",
    "ints": "an int array",
    "sprite": "a layered sprite object: fields 0 to 6 (first sprite, layer count, layer mask, width, height, "
              "left and top offset)",
    "image": "an image object: fields 7 to 10 (image slot, width, height, loaded), made with `createOrFreeImage`",
    "font": "a font object: fields 18 to 25 (font number, kind 1 system or 0 sprite font, spacing, line height, "
            "first sprite, colour, outline directions, outline colour)",
    "json": "a JSON object: field 15 (its value slot), made with `createOrFreeJson`",
    "request": "an HTTP request object: fields 16 (connection) and 17 (outcome), made with "
               "`createOrFreeHttpConnection`",
    "readbuffer": "a read buffer object: fields 26 (data slot) and 27 (read position)",
    "writebuffer": "a write buffer object: fields 28 (data slot) and 29 (write position), made with "
                   "`setWriteBuffer`",
    "rect": "a rect object: fields 71 to 74 (x, y, width, height)",
    "purchase": "a purchase object: fields 51 (item name, a String), 53 (state) and 56 (listener)",
}
assert set(ARGUMENT_KINDS) == set(native_table.ARGUMENT_KINDS)

# A description must read whole on its own: no engine class, no pointer to text that the reference
# does not hold, no sentence cut off.
ENGINE_CLASS = re.compile(r"\bC[A-Z][A-Za-z0-9]*::")
POINTERS = [re.compile(p, re.IGNORECASE) for p in (
    r"\(\s*(see\s+)?(above|below)\s*\)", r"\b(as|see)\s+(above|below)\b", r"\b(above|below)\s*$",
    r"\b(table|list|scan|rule|algorithm|text|check)\s+(above|below)\b(?!\s*-?\d)", r"\bsee\s+(the\s+)?algorithms?\b",
    r"left to the implementer", r"\bpart\s+\d+\.\d+")]
CUT_MARKS = (":", ",", ";", "(", "'", "=", "+")
CUT_WORDS = ("the", "an", "of", "to", "and", "or", "with", "by", "at")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_:]*$")


def text_problems(text, names):
    """Why a description would not read whole in the reference; names: the names that may stand
    in backticks (commands, natives, opcodes)."""
    out = []
    if ENGINE_CLASS.search(text):
        out.append("names an engine class")
    for quoted in re.findall(r"`([^`]*)`", text):
        if IDENTIFIER.match(quoted) and quoted not in names and not ENGINE_CLASS.search(quoted):
            out.append(f"names `{quoted}`, which is not in the reference")
    if any(p.search(text) for p in POINTERS):
        out.append("points to text that is not in the reference")
    words = text.rstrip(".").split()
    if (not words or text.lstrip()[:1] in ",;:" or text.count('"') % 2 or text.count("(") != text.count(")")
            or text.endswith(CUT_MARKS) or words[-1] in CUT_WORDS):
        out.append("is cut off")
    return out


# A range a row states for an operand: "layout (0 to 255)", "(red, green, blue), each 0 to 255".
# It belongs to the operand named last before it in its clause (a clause ends at ";", "=", "F",
# "gives" or "answers": what follows those is a result), or with "each" to every operand named
# there. Its constants must be ones the assembler takes for the operand's kind, unless the
# clause says how the rest is reached ("above 127 through a variable").
STATED_RANGE = re.compile(r"(?<![\w.])(-?\d+) to (-?\d+)(?![\w.])")
CLAUSE_END = re.compile(r";|=|\bF\b|\bgives\b|\banswers\b")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def range_problems(row):
    """Why a range the row's description states for one of its operands would mislead: the
    assembler refuses some of its constants and the row does not say to use a variable."""
    text = row.description
    operands = {o.what: o for o in row.operands if o.kind in command_table.CONSTANT_RANGES}
    out = []
    for m in STATED_RANGE.finditer(text):
        before = text[:m.start()]
        clause = before[max((e.end() for e in CLAUSE_END.finditer(before)), default=0):]
        named = [w.group() for w in WORD.finditer(clause) if w.group() in operands]
        if not named:
            continue
        lo, hi = int(m.group(1)), int(m.group(2))
        rest = re.split(r"[;)]", text[m.end():], maxsplit=1)[0]
        for what in sorted(set(named)) if clause.rstrip().endswith("each") else named[-1:]:
            kind = operands[what].kind
            low, high = command_table.CONSTANT_RANGES[kind]
            if not low <= lo <= hi <= high and "variable" not in rest:
                out.append(f"states {what} {lo} to {hi}, but the assembler takes {low} to {high} for its "
                           f"{kind} operand and the row does not say to use a variable")
    return out


def lint(commands=None, opcodes=None, natives=None):
    """Each row of the three tables whose text would not read whole, as 'table row: why' lines."""
    commands = commands or command_table.load()
    opcodes = opcodes or opcode_table.load()
    natives = natives or native_table.load()
    names = ({row.mnemonic for row in commands.rows} | {m.mnemonic for m in commands.muxes.values()}
             | set(opcodes.by_name) | {n.name for n in natives.values()})
    rows = [("commands.txt", row.mnemonic, row.description) for row in commands.rows]
    rows += [("commands.txt", m.mnemonic, m.description) for m in commands.muxes.values()]
    rows += [("opcodes.txt", op.mnemonic, op.description) for op in opcodes.by_code.values()]
    out = [f"opcodes.txt {op.mnemonic}: gives no stack picture" for op in opcodes.by_code.values() if not op.stack]
    for n in natives.values():
        if n.arguments is None:
            out.append(f"natives.txt {n.name}: names no arguments")
        rows += [("natives.txt", n.name, n.description)]
        rows += [("natives.txt", n.name, text) for text in (n.result, n.failure) if text != "-"]
    for where, name, text in rows:
        out += [f"{where} {name}: {why}: {text}" for why in text_problems(text, names)]
    for row in commands.rows:
        out += [f"commands.txt {row.mnemonic}: {why}" for why in range_problems(row)]
    return out


def cell(text):
    return text.replace("|", "\\|")


def operands_text(operands):
    return ", ".join(o.kind if o.what == o.kind else f"{o.kind} {o.what}" for o in operands) or "-"


COMMANDS_INTRO = """\
A command is one byte (mode in bits 6-7, code in bits 0-5), a mask byte in mode 2, then its
operands; the assembler (`tools/scriptasm/asm.py`) picks the mode from the operands written.
Code 0x3f is the escape prefix: the escape code follows, and a multiplexer reads a sub-command
byte after it. Every command has its own name; the code column is what the assembler writes.

Operands, in the order written:

| kind | what it takes |
|---|---|
| o8 | -128 to 127, or a variable |
| b8 | 0 to 255, or -128 to 127 (the same byte: 255 and -1 are one value), or a variable: the command uses its low 8 bits |
| o16 | -32768 to 32767, or a variable |
| o24 | -8388608 to 8388607 (a label: an address in the module), or a variable |
| o32 | any 32-bit number, or a variable |
| var | a variable that the command writes (or reads) |
| s8, u8 | a constant byte: -128 to 127, 0 to 255 |
| str | a string in double quotes, stored in the engine's 8-bit code |
| rel8, jmp8, rel16, ref32 | a label; the assembler writes the offset |

A larger value than an operand takes goes through a variable: `set_word l0, 200` then
`draw_sprite l0`. Variables: `g0`..`g59` the globals (kept for the whole run), `l0`..`l59` the
object's own locals (the settings decide how many of either have storage), `w0`..`w7` the windowed globals, `o0`..`o127` the locals of the object that
`other` names. F is the object's accumulator: the tests and many commands leave their answer
there, and `goto_if_eq`, `goto_if_ne`, `jump_if_eq` and `jump_if_ne` jump on it. A text operand t
names text line t - 2 of the text file (so 2 is line 0, which cannot be drawn). A grid unit is
1/64 of the object's cell (64 to a cell: 8 is 2 pixels of a 16-pixel cell). Key numbers are the
key slots of k.map: 0 to 29 as it binds them (19 to 22 left, right, up, down; 23 to 26 the
diagonals), 30 any key, 32 the stylus, 33 the space bar. Ending the program means exit status 2
with the message shown. Settings, fonts, sound and the other conventions scripts rely on:
[authoring.md](authoring.md).
"""

NATIVES_INTRO = """\
A native is declared once and called like a method: `.native load_module id=loadModule args=4`,
then the arguments pushed in the order listed and `call_static load_module`; a result is left on
the stack (drop it with `pop` when it is not needed). Give `args=` the number of arguments
listed: the native takes exactly those off the stack. Arguments are named here as NAME: KIND:

| kind | what the native needs |
|---|---|
{kinds}

An object's well-known fields are the words the class file's `.wellknown` map places them at; a
native that needs a kind of object reads and writes only those fields. A handle field that names
no live slot (an image, JSON value, buffer, font, connection or String never made or freed) is
logged as "invalid handle N in native ID" and the native does nothing; a size a script chooses is
capped at 64 MiB. An id not listed has no native: calling it ends the program with "native
function missing, id = N" (exit status 2). The conventions of class-based packages (arguments as
locals, events, store buffers, the sound start): [authoring.md](authoring.md).
"""


def commands_md(t=None):
    t = t or command_table.load()
    out = ["# Script commands", "",
           "Generated from tools/scriptasm/commands.txt by tools/gen_docs.py; do not edit.", "",
           COMMANDS_INTRO, "## Main page", "",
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


def arguments_text(arguments):
    return ", ".join(f"{a.name}: {a.kind}" for a in arguments) or "-"


def natives_md(ops=None, natives=None):
    ops = ops or opcode_table.load()
    natives = natives or native_table.load()
    out = ["# Object machine: opcodes and natives", "",
           "Generated from tools/classasm/opcodes.txt and tools/classasm/natives.txt by tools/gen_docs.py;",
           "do not edit.", "",
           "## Opcodes", "",
           "Stack: the values before and after, bottom to top (the last before the arrow is on top; - the",
           "stack is untouched; ? the called method decides). Unsized mnemonics (`push`, `jmp`, `if_lt`,",
           "`new` ...) assemble to the smallest form that fits.", "",
           "| code | name | operands | stack | what it does |", "|---|---|---|---|---|"]
    for code in sorted(ops.by_code):
        op = ops.by_code[code]
        out.append(f"| {code} | `{op.mnemonic}` | {operands_text(op.operands)} | {cell(op.stack)} | "
                   f"{cell(op.description)} |")
    kinds = "\n".join(f"| {kind} | {cell(meaning)} |" for kind, meaning in ARGUMENT_KINDS.items())
    out += ["", "## Natives", "", NATIVES_INTRO.format(kinds=kinds),
            "| id | name | arguments | result | on failure | what it does |", "|---|---|---|---|---|---|"]
    for id_ in sorted(natives):
        n = natives[id_]
        args = "?" if n.arguments is None else arguments_text(n.arguments)
        out.append(f"| {id_} | `{n.name}` | {cell(args)} | {cell(n.result)} | {cell(n.failure)} | "
                   f"{cell(n.description)} |")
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
    if args.check:
        problems = lint()
        for p in problems:
            print(p, file=sys.stderr)
        if problems:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
