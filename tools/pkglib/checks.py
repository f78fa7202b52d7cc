"""Checks across the files of a package, which pkgtool makes before it writes any of them.

- A package whose command scripts use the record area (rms_set, rms_get and the copies) while
  its settings give the area no bytes and no script sizes it (rms_resize) is refused: the first
  access would end the program with "Size of the recordstore is 0".
- The text lines that the scripts draw in the current font (draw_text and draw_text_number with
  a constant line, a class file's drawTextLine and drawTextLineNumber with a pushed constant),
  with the text constants that const_set gives expanded, are compared with the glyphs of the
  package's sprite fonts; a character that none of them has draws nothing, and pkgtool warns.

Only top-level entries of the usual names are read, and only what the scripts name with
constants: a file built another way (raw bytes, a member of an archive) or a line chosen at run
time is beyond what these checks can tell.
"""
import json
import re

from classasm import asm as class_asm
from classasm import natives as native_table
from classasm import table as opcode_table
from pkglib import scripts
from scriptasm import asm as script_asm

# Commands that need the record area to hold bytes, and the one that gives it bytes itself.
RECORD_AREA_COMMANDS = ("rms_set", "rms_get", "rms_copy_to_code", "rms_copy_from_code")
RECORD_AREA_SIZER = "rms_resize"
# What draws a text line in the current font: (command or native, index of the line argument).
DRAWING_COMMANDS = {"draw_text": 0, "draw_text_number": 0}
DRAWING_NATIVES = {"drawTextLine": 0, "drawTextLineNumber": 0}
# Two-byte in-text codes (font switch, row height, letter spacing: the code and a digit), and
# text constants, which a font does not draw as they stand.
IN_TEXT_CODE = (0xAA, 0xA4, 0xAC)
CONSTANT = re.compile(rb"\$\(([^)]*)\)")


class Facts:
    def __init__(self):
        self.settings = None     # the settings entry of _set.bin
        self.commands = []       # (where, mnemonic) of every command-script line
        self.glyphs = None       # the codes that some sprite font draws; None without sprite fonts
        self.drawn = {}          # text line number -> where a script draws it
        self.constants = {}      # text constant key -> value, from const_set
        self.texts = []          # (entry name, lines) of the text files


def _script_facts(ctx, entry, facts):
    # The assembler counts the prelude's lines in front of each module's own.
    prelude = 0
    if "prelude" in entry:
        prelude = ctx.read_source(entry["prelude"]).decode("utf-8").rstrip("\n").count("\n") + 1
    for name, text in scripts.sources(entry, ctx):
        assembler = script_asm.Assembler(text, name)
        for stmt in assembler.statements:
            if not stmt.op or stmt.op.startswith("."):
                continue
            mnemonic = getattr(assembler.table.lookup(stmt.op), "mnemonic", None)
            if not mnemonic:
                continue
            where = f"{name}:{stmt.line - prelude}" if stmt.line > prelude else f"{entry['prelude']}:{stmt.line}"
            facts.commands.append((where, mnemonic))
            if mnemonic in DRAWING_COMMANDS and len(stmt.operands) > DRAWING_COMMANDS[mnemonic]:
                try:
                    line = assembler.expression(stmt.operands[DRAWING_COMMANDS[mnemonic]], {}, True)
                except script_asm.AsmError:
                    continue  # a variable: the line is chosen at run time
                facts.drawn.setdefault(line - 2, where)
            elif mnemonic == "const_set" and len(stmt.operands) == 2:
                try:
                    key, value = (script_asm.parse_string(op) for op in stmt.operands)
                except script_asm.AsmError:
                    continue
                facts.constants.setdefault(key, value)


def _stack_effect(mnemonic, operand, natives):
    """(pops, pushes) of one instruction, or None where the called method decides."""
    if mnemonic.startswith("call_static") and operand in natives:
        native = natives[operand]
        return None if native.pushes is None else (native.pops, native.pushes)
    table = opcode_table.load()
    op = table.by_name.get(mnemonic) or (table.families.get(mnemonic) or [None])[0]
    if op is None or "?" in (op.pops, op.pushes) or op.operands and op.operands[0].jump:
        return None
    return int(op.pops), int(op.pushes)


def _argument_producer(instructions, depth, natives):
    """The instruction that pushed the value lying depth values below the top (0: the top), when
    the straight code before the call tells it; None at a label, a jump or a call of a method."""
    for item in reversed(instructions):
        if item is None:
            return None
        effect = _stack_effect(item[1], item[2], natives)
        if effect is None:
            return None
        pops, pushes = effect
        if depth < pushes:
            return item
        depth += pops - pushes
    return None


def _class_facts(ctx, entry, facts):
    source = ctx.read_source(entry["source"]).decode("utf-8")
    by_id = native_table.load()
    by_name = native_table.names(by_id)
    natives, instructions = {}, []
    for number, raw in enumerate(source.splitlines(), 1):
        words = script_asm.strip_comment(raw).split()
        if not words:
            continue
        if words[0].endswith(":") or words[0] == ".method":
            instructions.append(None)
            continue
        if words[0] == ".native" and len(words) > 1:
            found = re.search(r"\bid=(\w+)", raw)
            ident = found.group(1) if found else ""
            number_id = class_asm.parse_int(ident)
            native = by_id.get(number_id if number_id is not None else by_name.get(ident, 0))
            if native:
                natives[words[1]] = native
            continue
        if words[0].startswith("."):
            continue
        operand = words[1] if len(words) > 1 else None
        native = natives.get(operand) if words[0].startswith("call_static") else None
        if native and native.name in DRAWING_NATIVES:
            depth = native.pops - 1 - DRAWING_NATIVES[native.name]
            pushed = _argument_producer(instructions, depth, natives)
            if pushed and pushed[1].startswith("push") and pushed[2] and re.fullmatch(r"-?\d+", pushed[2]):
                facts.drawn.setdefault(int(pushed[2]) - 2, f"{entry['source']}:{number}")
        instructions.append((number, words[0], operand))


def _font_glyphs(ctx, entry, facts):
    if not entry.get("fonts"):
        return
    for ref in entry.get("sheets", []):
        value = ref["sheet"]
        if isinstance(value, str):
            value = json.loads(ctx.read_source(value).decode("utf-8"))
        if "glyphs" in value:
            facts.glyphs = (facts.glyphs or set()) | {ord(ch) for ch in value["glyphs"].get("chars", {})}


def collect(members):
    facts = Facts()
    readers = {"scripts": _script_facts, "classfile": _class_facts, "objectset": _font_glyphs}
    for ctx, entry in members:
        kind, name = entry.get("type", "raw"), entry.get("name", "")
        if kind == "settings" and name == "_set.bin":
            facts.settings = entry
        elif kind == "text":
            lines = [line if isinstance(line, str) else line.get("text", "") for line in entry.get("lines", [])]
            facts.texts.append((name, lines))
        elif kind in readers and (kind == "objectset" or name == "allscripts1.bin"):
            try:
                readers[kind](ctx, entry, facts)
            except (OSError, ValueError, KeyError, TypeError, AttributeError):
                pass  # the build reports a source it cannot read; the checks look no further
    return facts


def record_area_problem(facts):
    """The refusal's text when scripts use the record area that the settings leave empty."""
    if facts.settings is None or int(facts.settings.get("recordAreaSize", 0)) > 0:
        return None
    users = [(where, m) for where, m in facts.commands if m in RECORD_AREA_COMMANDS]
    if not users or any(m == RECORD_AREA_SIZER for _, m in facts.commands):
        return None
    where, mnemonic = users[0]
    return (f"{where}: {mnemonic} uses the record area, but _set.bin gives it no bytes: set "
            f"\"recordAreaSize\" (its size in bytes, two a slot) in the settings entry, or size it with "
            f"rms_resize; otherwise the first access ends the program with \"Size of the recordstore is 0\"")


def drawn_codes(text, constants):
    """The character codes of a text that a font draws as glyphs; constants without a known
    value and the in-text codes are left out."""
    text = CONSTANT.sub(lambda m: constants.get(m.group(1), b""), text)
    out, i = [], 0
    while i < len(text):
        code = text[i]
        if code in IN_TEXT_CODE and i + 1 < len(text) and chr(text[i + 1]).isdigit():
            i += 2
            continue
        if code > 32 and code != ord("|"):
            out.append(code)
        i += 1
    return out


def glyph_warnings(facts):
    if facts.glyphs is None or (facts.settings and facts.settings.get("useSystemFont")):
        return []
    out = []
    for name, lines in facts.texts:
        for number in sorted(n for n in facts.drawn if 0 <= n < len(lines)):
            text = lines[number].encode("latin-1", "replace")
            missing = sorted({c for c in drawn_codes(text, facts.constants) if c not in facts.glyphs})
            if missing:
                chars = ", ".join(repr(chr(c)) for c in missing)
                out.append(f"{name} line {number} \"{lines[number]}\" (drawn at {facts.drawn[number]}): "
                           f"no sprite font of the package has a glyph for {chars}")
    return out
