"""Checks across the files of a package, made after pkgtool has built them all.

- A package whose command scripts use the record area (rms_set, rms_get and the copies) while
  its settings give the area no bytes and no script sizes it (rms_resize) is refused: the first
  access would end the program with "Size of the recordstore is 0".
- Text that a sprite font draws (the lines of the text file, the texts command scripts show with
  loading_text and const_set, the pool strings a class file turns into Strings with
  setStringFromConstant) is compared with the glyphs of the package's sprite fonts; a character
  that none of them has draws nothing, and pkgtool warns.

Only top-level entries of the usual names are looked at: a file built another way (raw bytes, a
member of an archive) is not something these checks can read.
"""
import json
import re

from pkglib import scripts, spritesheet
from scriptasm import asm as script_asm

# Commands that need the record area to hold bytes, and the one that gives it bytes itself.
RECORD_AREA_COMMANDS = ("rms_set", "rms_get", "rms_copy_to_code", "rms_copy_from_code")
RECORD_AREA_SIZER = "rms_resize"
# Commands whose string operand is text the scripts show: (mnemonic, index of that operand).
SHOWN_STRINGS = (("loading_text", 0), ("const_set", 1))
# Two-byte in-text codes (font switch, row height, letter spacing: the code and a digit), the
# line break, and text constants, which a font does not draw as they stand.
IN_TEXT_CODE = (0xAA, 0xA4, 0xAC)
CONSTANT = re.compile(rb"\$\([^)]*\)")


class Facts:
    def __init__(self):
        self.settings = None          # the settings entry of _set.bin
        self.commands = []            # (where, mnemonic, operands) of every command-script line
        self.glyphs = None            # the codes that some sprite font draws, None without fonts
        self.texts = []               # (where, bytes) of text a font draws


def _script_statements(ctx, entry, facts):
    table = None
    for name, text in scripts.sources(entry, ctx):
        assembler = script_asm.Assembler(text, name)
        table = table or assembler.table
        for stmt in assembler.statements:
            if not stmt.op or stmt.op.startswith("."):
                continue
            row = table.lookup(stmt.op)
            mnemonic = getattr(row, "mnemonic", None)
            if mnemonic:
                facts.commands.append((f"{name}:{stmt.line}", mnemonic, stmt.operands))


def _class_strings(ctx, entry, facts):
    """The pool strings pushed right before a call of setStringFromConstant."""
    source = ctx.read_source(entry["source"]).decode("utf-8")
    strings, natives, last_push = {}, set(), None
    for number, raw in enumerate(source.splitlines(), 1):
        words = script_asm.strip_comment(raw).split(None, 2)
        if not words or words[0].endswith(":"):
            last_push = None
            continue
        if words[0] == ".string" and len(words) == 3:
            try:
                strings[words[1]] = script_asm.parse_string(words[2].strip())
            except script_asm.AsmError:
                pass
        elif words[0] == ".native" and re.search(r"\bid=(setStringFromConstant|216)\b", raw):
            natives.add(words[1])
        elif words[0].startswith("call_static") and len(words) > 1 and words[1] in natives \
                and last_push in strings:
            facts.texts.append((f"{entry['source']}:{number}", strings[last_push]))
        pushed = words[0].startswith("push") and len(words) > 1 and words[1].startswith("@")
        last_push = words[1][1:] if pushed else None


def _font_glyphs(ctx, entry, facts):
    if not entry.get("fonts"):
        return
    for ref in entry.get("sheets", []):
        value = ref["sheet"]
        if isinstance(value, str):
            value = json.loads(ctx.read_source(value).decode("utf-8"))
        if "glyphs" not in value:
            continue
        facts.glyphs = facts.glyphs or set()
        facts.glyphs |= {ord(ch) for ch in value["glyphs"].get("chars", {})}


def collect(members):
    facts = Facts()
    readers = {"scripts": _script_statements, "classfile": _class_strings, "objectset": _font_glyphs}
    for ctx, entry in members:
        kind, name = entry.get("type", "raw"), entry.get("name", "")
        if kind == "settings" and name == "_set.bin":
            facts.settings = entry
        elif kind == "text":
            for number, line in enumerate(entry.get("lines", [])):
                text = line if isinstance(line, str) else line.get("text", "")
                facts.texts.append((f"{name} line {number}", text.encode("latin-1", "replace")))
        elif kind in readers and (kind == "objectset" or name == "allscripts1.bin"):
            try:
                readers[kind](ctx, entry, facts)
            except (OSError, ValueError, KeyError, TypeError, AttributeError):
                pass  # the build reports a source it cannot read; the checks look no further
    for where, mnemonic, operands in facts.commands:
        for shown, index in SHOWN_STRINGS:
            if mnemonic == shown and index < len(operands):
                try:
                    facts.texts.append((where, script_asm.parse_string(operands[index])))
                except script_asm.AsmError:
                    pass
    return facts


def record_area_problem(facts):
    """The refusal's text when scripts use the record area that the settings leave empty."""
    if facts.settings is None or int(facts.settings.get("recordAreaSize", 0)) > 0:
        return None
    users = [(where, m) for where, m, _ in facts.commands if m in RECORD_AREA_COMMANDS]
    if not users or any(m == RECORD_AREA_SIZER for _, m, _ in facts.commands):
        return None
    where, mnemonic = users[0]
    return (f"{where}: {mnemonic} uses the record area, but _set.bin gives it no bytes: set "
            f"\"recordAreaSize\" (its size in bytes, two a slot) in the settings entry, or size it with "
            f"rms_resize; otherwise the first access ends the program with \"Size of the recordstore is 0\"")


def drawn_codes(text):
    """The character codes of a text that a font draws as glyphs."""
    text = CONSTANT.sub(b"", text)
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
    for where, text in facts.texts:
        missing = sorted({c for c in drawn_codes(text) if c not in facts.glyphs})
        if missing:
            shown = text.decode("latin-1")
            chars = ", ".join(repr(chr(c)) for c in missing)
            out.append(f"{where} \"{shown}\": no sprite font of the package has a glyph for {chars}")
    return out
