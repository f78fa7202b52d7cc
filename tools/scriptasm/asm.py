#!/usr/bin/env python3
"""Assembles command-script sources into "allscripts1.bin".

    asm.py SOURCE.asm [SOURCE.asm ...] -o allscripts1.bin [--map MAP.json] [--header A B]
        [--prelude PRELUDE.asm] [--library LIBRARY.asm]

Each source is one module (module m is the m-th source), read after the prelude and before the
library when they are given; an error names the file and line that hold it, every module's errors
are told in one run, and a prelude's or library's line once (a byte-order mark at a file's start
is no part of it). Syntax, one
statement a line:

    label:                      a name for the address that follows
    mnemonic[/MODE] a, b, ...   a command (names from commands.txt; see table.py for the rest)
    .byte e, ...  .s16 e, ...  .s32 e, ...   data (little-endian)
    .string "text", ...         font-code bytes and a 0 byte each (\\" \\\\ \\n \\xNN escapes)
    .addr e, ...                3-byte addresses
    .switch t0, t1, ...         16-bit offsets of targets from the directive's own start (the
                                table of a switch_range whose bounds are variables)
    .match k0, t0, k1, t1, ...  (key, offset) pairs, offsets from the directive's own start
    .equ NAME, e                a constant          .var NAME, VARIABLE   a variable's alias
    ; comment

Expressions: numbers (decimal, 0x hex), labels, constants and 'c' (a font code), joined by + and -.
Variables: gN (global 0..59), lN (own local 0..59), wN (windowed global 0..7), oN (the other
object's local 0..127), $N (the raw variable number; wider operands may carry high bits).
An operand of a reader kind (o8..o32) given as a variable sets its operand-mask bit; the command
byte's mode follows: 0 all constants, 3 the first two variables, 1 all variables, else 2 with a
mask byte. /m0, /m1, /m3 or /m2:MASK forces the encoding (the disassembler writes it when the
bytes use another one). Jump targets are labels or absolute addresses; the assembler computes the
offsets. A constant that a command cannot use is an error: 0 for random_get's and random_chance's
n, and a load_module of a module the package does not have (one module a source).
"""
import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from scriptasm import fontcodes, modfile, sourcelines, table  # noqa: E402

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
VARREF = re.compile(r"([glwo])(\d+)$")
VAR_BASES = {"g": (0, 60), "l": (60, 60), "w": (120, 8), "o": (128, 128)}
CALLS = {("main", 0x07), ("main", 0x13), ("main", 0x2E), ("main", 0x2F), ("esc", 0x36),
         ("esc", 0x37), ("esc", 0x52), ("esc", 0x55), ("esc", 0xE9)}
RETURN_MODE16 = (0xFF, 5)
RANGES = {8: (-0x80, 0x7F), 16: (-0x8000, 0x7FFF), 24: (-0x800000, 0x7FFFFF),
          32: (-0x80000000, 0x7FFFFFFF)}
# Constant operands the command cannot use as 0: (command, operand) -> what it needs instead.
NONZERO = {("random_get", "n"): "a number from 0 to n - 1 needs n of 1 or more (or a negative n)",
           ("random_chance", "n"): "a chance of 1 in n needs n of 1 or more"}
MODULE_LOAD = "load_module"


class AsmError(Exception):
    pass


class Var:
    def __init__(self, number):
        self.number = number


def var_name(n):
    """The source form of variable number n (0..255)."""
    for prefix, (base, count) in VAR_BASES.items():
        if base <= n < base + count:
            return f"{prefix}{n - base}"
    raise ValueError(n)


def split_operands(text):
    parts, current, quote, i = [], "", False, 0
    while i < len(text):
        c = text[i]
        if quote:
            current += c
            if c == "\\" and i + 1 < len(text):
                current += text[i + 1]
                i += 1
            elif c == '"':
                quote = False
        elif c == '"':
            quote = True
            current += c
        elif c == "," :
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if quote:
        raise AsmError("string without its closing quote")
    if current.strip() or parts:
        parts.append(current.strip())
    return parts


def strip_comment(line):
    quote = False
    i = 0
    while i < len(line):
        c = line[i]
        if quote and c == "\\":
            i += 2
            continue
        if c == '"':
            quote = not quote
        elif c == ";" and not quote:
            return line[:i]
        i += 1
    return line


def parse_string(token):
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        raise AsmError(f"expected a string, found '{token}'")
    body, out, i = token[1:-1], bytearray(), 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body):
                raise AsmError("a string ends in a lone backslash")
            e = body[i + 1]
            if e == "x":
                digits = body[i + 2:i + 4]
                if len(digits) != 2 or not all(d in "0123456789abcdefABCDEF" for d in digits):
                    raise AsmError("\\x needs two hexadecimal digits")
                out.append(int(digits, 16))
                i += 4
                continue
            mapped = {"n": 10, "r": 13, "t": 9, '"': 34, "\\": 92}.get(e)
            if mapped is None:
                raise AsmError(f"unknown escape \\{e}")
            out.append(mapped)
            i += 2
            continue
        code = fontcodes.char_to_code(c)
        if code is None:
            raise AsmError(f"'{c}' has no font code")
        out.append(code)
        i += 1
    if 0 in out:
        raise AsmError("a string cannot hold a 0 byte")
    return bytes(out)


class Statement:
    def __init__(self, file, line, label, op, encoding, operands):
        self.file = file  # the file that holds the line (a prelude, the module, a library)
        self.line = line
        self.label = label
        self.op = op
        self.encoding = encoding
        self.operands = operands
        self.address = 0
        self.size = 0


class ModuleResult:
    def __init__(self):
        self.code = b""
        self.labels = {}
        self.ranges = []
        self.addresses = []
        self.return_mode16 = False
        self.warnings = []
        self.module_loads = []  # (file:line, module) of each load_module with a constant module
        self.lines = []  # (address, file, line) of each statement that has bytes, in address order


class Assembler:
    """text: the module's text, or its (file, text) pieces in order (a prelude, the module, a
    library); errors name the file and line of each piece."""

    def __init__(self, text, source="<source>"):
        self.source = source
        self.table = table.load()
        self.errors = []
        self.statements = []
        self.equs = {}
        self.vars = {}
        self.labels = {}
        self._parse(text)

    def error(self, stmt, message):
        self.errors.append(f"{stmt.file}:{stmt.line}: {message}")

    # -- parsing -----------------------------------------------------------------------------
    def _parse(self, text):
        for file, number, raw in sourcelines.numbered(text, self.source):
            line = strip_comment(raw).strip()
            label = None
            m = re.match(r"([A-Za-z_][A-Za-z0-9_]*):(?!\S*\")\s*(.*)$", line)
            if m:
                label, line = m.group(1), m.group(2).strip()
            op, encoding, operands = None, None, []
            if line:
                head, _, rest = line.partition(" ")
                head, _, tail = head.partition("\t")
                rest = (tail + " " + rest).strip()
                op, slash, encoding = head.partition("/")
                encoding = encoding if slash else None
                try:
                    operands = split_operands(rest) if rest else []
                except AsmError as e:
                    self.errors.append(f"{file}:{number}: {e}")
                    continue
            stmt = Statement(file, number, label, op, encoding, operands)
            if label:
                if not IDENT.match(label) or VARREF.match(label):
                    self.error(stmt, f"'{label}' cannot be a label")
                elif label in self.labels or label in self.equs or label in self.vars:
                    self.error(stmt, f"'{label}' is defined twice")
                self.labels[label] = None
            if op in (".equ", ".var"):
                self._define(stmt)
                continue
            self.statements.append(stmt)

    def _define(self, stmt):
        if len(stmt.operands) != 2 or not IDENT.match(stmt.operands[0]):
            self.error(stmt, f"{stmt.op} takes a name and a value")
            return
        name, value = stmt.operands
        if name in self.labels or name in self.equs or name in self.vars or VARREF.match(name):
            self.error(stmt, f"'{name}' is defined twice or names a variable")
            return
        try:
            if stmt.op == ".var":
                self.vars[name] = self.variable(value)
                if self.vars[name] is None:
                    raise AsmError(f"'{value}' is not a variable")
            else:
                self.equs[name] = self.expression(value, {}, True)
        except AsmError as e:
            self.error(stmt, str(e))

    def variable(self, token):
        """The raw variable operand value a token names, or None when it names no variable."""
        if token in self.vars:
            return self.vars[token]
        m = VARREF.match(token)
        if m:
            base, count = VAR_BASES[m.group(1)]
            n = int(m.group(2))
            if n >= count:
                raise AsmError(f"there is no variable {token}")
            return base + n
        if token.startswith("$"):
            try:
                return int(token[1:], 0)
            except ValueError:
                raise AsmError(f"bad variable number '{token}'") from None
        return None

    def expression(self, token, labels, final):
        token = token.strip()
        if not token:
            raise AsmError("missing value")
        terms = re.findall(r"([+-]?)\s*('(?:[^'\\]|\\.)'|[A-Za-z_0-9$.]+)\s*", token)
        if "".join(s + t for s, t in terms).replace(" ", "") != token.replace(" ", ""):
            raise AsmError(f"cannot read the expression '{token}'")
        total = 0
        for sign, term in terms:
            if term.startswith("'"):
                code = parse_string('"' + term[1:-1] + '"')
                if len(code) != 1:
                    raise AsmError(f"bad character {term}")
                value = code[0]
            elif re.match(r"\d", term):
                try:
                    value = int(term, 0)
                except ValueError:
                    raise AsmError(f"bad number '{term}'") from None
            elif term in self.equs:
                value = self.equs[term]
            elif term in self.labels:
                value = labels.get(term)
                if value is None:
                    if final:
                        raise AsmError(f"'{term}' has no address")
                    value = 0
            elif term in self.vars or VARREF.match(term):
                raise AsmError(f"the variable '{term}' is not a constant here")
            else:
                raise AsmError(f"unknown name '{term}'")
            total = total - value if sign == "-" else total + value
        return total

    # -- encoding ----------------------------------------------------------------------------
    def assemble(self):
        result = ModuleResult()
        # Sizes do not depend on label values, so one layout pass gives every address.
        address = 0
        for stmt in self.statements:
            stmt.address = address
            if stmt.label:
                self.labels[stmt.label] = address
            if stmt.op:
                try:
                    stmt.size = len(self.encode(stmt, address, final=False)[0])
                except AsmError:
                    stmt.size = 0
            address += stmt.size
        code = bytearray()
        ranges = []
        for stmt in self.statements:
            if not stmt.op:
                continue
            try:
                data, kind, facts = self.encode(stmt, len(code), final=True)
            except AsmError as e:
                self.error(stmt, str(e))
                continue
            if len(data) != stmt.size:
                self.error(stmt, "the statement's size changed between passes")
            start = len(code)
            code += data
            if data:
                result.lines.append((start, stmt.file, stmt.line))
            if ranges and kind == "code" and ranges[-1][2] == "code" and ranges[-1][1] == start:
                ranges[-1][1] = len(code)
            elif data:
                ranges.append([start, len(code), kind])
            for what, value in facts:
                if what == "mode16":
                    result.return_mode16 = True
                elif what == MODULE_LOAD:
                    result.module_loads.append((f"{stmt.file}:{stmt.line}", value))
                else:
                    result.addresses.append((f"{stmt.file}:{stmt.line}", what, value))
        self._check_switch_tables()
        if self.errors:
            raise AsmError("\n".join(self.errors))
        result.code = bytes(code)
        result.labels = {k: v for k, v in self.labels.items() if v is not None}
        result.ranges = ranges
        return result

    def _check_switch_tables(self):
        """A switch_range of constant bounds whose table is written by the .switch lines behind it
        needs one entry more than its bounds span (the default first): one short, every value
        would jump to the next value's target."""
        for i, stmt in enumerate(self.statements):
            row = self.table.lookup(stmt.op) if stmt.op and not stmt.op.startswith(".") else None
            if getattr(row, "mnemonic", None) != "switch_range" or len(stmt.operands) != len(row.operands):
                continue
            try:
                if any(self.variable(t) is not None for t in stmt.operands[1:3]):
                    continue
                low, high = (self.expression(t, self.labels, False) for t in stmt.operands[1:3])
            except AsmError:
                continue
            entries, j = 0, i + 1
            while j < len(self.statements) and self.statements[j].op in (None, ".switch"):
                entries += len(self.statements[j].operands)
                j += 1
            needed = high - low + 2
            if entries and high >= low and entries != needed:
                table = self.statements[i + 1]
                self.error(stmt, f"switch_range {low}..{high} needs {needed} targets (default first), but the "
                                 f".switch table behind it at {table.file}:{table.line} has {entries}" +
                                 (": without the default entry first, each value would jump to the next "
                                  "value's target" if entries == needed - 1 else ""))

    def encode(self, stmt, address, final):
        op = stmt.op
        if op.startswith("."):
            return self.directive(stmt, address, final), op[1:], []
        target = self.table.lookup(op)
        if target is None:
            raise AsmError(f"unknown command '{op}'")
        return self.instruction(stmt, target, address, final)

    def value(self, token, bits, final, labels=None, signed_only=True, bounds=None):
        v = self.expression(token, self.labels if labels is None else labels, final)
        lo, hi = bounds or RANGES[bits]
        if not signed_only:
            hi = (1 << bits) - 1
        if final and not lo <= v <= hi:
            raise AsmError(f"{token} = {v} lies outside {lo}..{hi}")
        return v & ((1 << bits) - 1)

    def directive(self, stmt, address, final):
        op, items = stmt.op, stmt.operands
        out = bytearray()
        if op in (".byte", ".s16", ".s32", ".addr"):
            bits = {".byte": 8, ".s16": 16, ".s32": 32, ".addr": 24}[op]
            for item in items:
                v = self.value(item, bits, final, signed_only=(op == ".addr"))
                out += v.to_bytes(bits // 8, "little")
        elif op == ".string":
            for item in items:
                out += parse_string(item) + b"\0"
        elif op == ".switch":
            for item in items:
                out += self.offset16(item, address, final)
        elif op == ".match":
            if len(items) % 2:
                raise AsmError(".match takes pairs of key and target")
            for k in range(0, len(items), 2):
                out += self.value(items[k], 16, final).to_bytes(2, "little")
                out += self.offset16(items[k + 1], address, final)
        else:
            raise AsmError(f"unknown directive '{op}'")
        if not items:
            raise AsmError(f"{op} needs at least one value")
        return bytes(out)

    def offset16(self, token, base, final):
        target = self.expression(token, self.labels, final)
        off = target - base
        if final and not -0x8000 <= off <= 0x7FFF:
            raise AsmError(f"target {token} lies {off} bytes from its table: beyond a 16-bit offset")
        return (off & 0xFFFF).to_bytes(2, "little")

    def check_constant(self, row, form, value, facts):
        if value == 0 and (row.mnemonic, form.what) in NONZERO:
            raise AsmError(f"{row.mnemonic}: {form.what} must not be 0: "
                           f"{NONZERO[(row.mnemonic, form.what)]}")
        if row.mnemonic == MODULE_LOAD:
            facts.append((MODULE_LOAD, value))

    def parse_encoding(self, encoding):
        if encoding is None:
            return None
        m = re.match(r"m([013])$", encoding)
        if m:
            mode = int(m.group(1))
            return mode, {0: 0, 1: -1, 3: 3}[mode]
        m = re.match(r"m2:(\S+)$", encoding)
        if m:
            try:
                mask = int(m.group(1), 0)
            except ValueError:
                mask = -1
            if not 0 <= mask <= 255:
                raise AsmError(f"bad mask in /{encoding}")
            return 2, mask
        raise AsmError(f"bad encoding /{encoding} (use /m0, /m1, /m3 or /m2:MASK)")

    def instruction(self, stmt, target, address, final):
        if isinstance(target, tuple):
            mux, sub = target
            row, operands = None, []
            page, code = "esc", mux.code
        else:
            row = target
            mux, sub = row.mux, row.sub
            operands = row.operands
            page, code = row.page, row.code
        special = row.flags if row else set()
        items = list(stmt.operands)
        forced = self.parse_encoding(stmt.encoding)
        facts = []
        if mux and (code, sub) == RETURN_MODE16:
            facts.append(("mode16", 0))

        # Classify the operands first: the mode depends only on which are variables.
        fixed = len(operands)
        extra = []
        if "range" in special or "match" in special:
            extra = items[fixed:]
            items = items[:fixed]
        if len(items) != fixed:
            raise AsmError(f"{stmt.op} takes {fixed} operand(s), found {len(items)}")
        parsed = []
        reader_flags = []
        whole = None
        for form, item in zip(operands, items):
            var = self.variable(item) if form.kind != "str" else None
            if form.reader:
                reader_flags.append(var is not None)
            parsed.append(var)
        # A table given as data (no entries here) leaves its entries' form open.
        if "range" in special and extra:
            entry_vars = [self.variable(e) for e in extra]
            if all(v is not None for v in entry_vars):
                reader_flags.append(True)
            elif any(v is not None for v in entry_vars):
                raise AsmError("switch_range entries are all offsets or all variables")
            else:
                reader_flags.append(False)
        if "match" in special and extra:
            reader_flags.append(False)
        open_table = ("range" in special or "match" in special) and not extra
        if "mask" in special:
            if row.operands[-1].kind == "jmp8":
                if not items:
                    raise AsmError("jump takes a target")
                t = self.expression(items[0], self.labels, final)
                # A forced mask sets the direction; a backward jump of 0 is then also possible.
                whole = (t - (address + 1)) < 0 if forced is None else forced[1] != 0
            else:
                whole = next(v for o, v in zip(operands, parsed) if o.kind == "s8") is not None
        if forced is not None:
            mode, mask = forced
            # Labels have no addresses before the final pass; only then is the form checked.
            if final and whole is not None:
                if (mask != 0) != whole:
                    raise AsmError(f"/{stmt.encoding} disagrees with the operand form")
            elif final:
                for i, f in enumerate(reader_flags):
                    if table.mask_bit(mask, i) != int(f):
                        raise AsmError(f"/{stmt.encoding} disagrees with operand {i + 1}'s form")
        elif whole is not None:
            if row.operands[-1].kind == "jmp8":
                mode, mask = (3, 3) if whole else (0, 0)
            else:
                mode, mask = (1, -1) if whole else (0, 0)
        else:
            chosen = table.choose_mode(reader_flags + [False] * open_table)
            if chosen is None:
                raise AsmError("a variable beyond the 8th reader operand needs every operand a variable")
            mode, mask = chosen

        out = bytearray()
        if page == "main":
            out.append((mode << 6) | code)
            if mode == 2:
                out.append(mask)
        else:
            out.append((mode << 6) | table.ESCAPE)
            if mode == 2:
                out.append(mask)
            out.append(code)
        if mux:
            out.append(sub)

        for form, item, var in zip(operands, items, parsed):
            here = address + len(out)
            kind = form.kind
            if kind == "str":
                out += parse_string(item) + b"\0"
            elif form.reader:
                bits = form.size * 8
                if var is not None:
                    if not 0 <= var < 1 << bits:
                        raise AsmError(f"{item} does not fit a {kind} operand")
                    out += var.to_bytes(form.size, "little")
                else:
                    v = self.value(item, bits, final, bounds=table.CONSTANT_RANGES[kind])
                    out += v.to_bytes(form.size, "little")
                    if kind == "o24" and final:
                        facts.append(("address", self.expression(item, self.labels, True)))
                    if final and row is not None:
                        self.check_constant(row, form, self.expression(item, self.labels, True), facts)
            elif kind == "var":
                if var is None:
                    raise AsmError(f"{item} is not a variable")
                if not 0 <= var <= 255:
                    raise AsmError(f"{item} is not a variable number 0..255")
                out.append(var)
            elif kind == "s8":
                if var is not None:
                    if "mask" not in special:
                        raise AsmError(f"{item}: a variable is not allowed here")
                    if not 0 <= var <= 255:
                        raise AsmError(f"{item} is not a variable number 0..255")
                    out.append(var)
                else:
                    out.append(self.value(item, 8, final))
            elif kind == "u8":
                v = self.expression(item, self.labels, final)
                if final and not 0 <= v <= 255:
                    raise AsmError(f"{item} = {v} lies outside 0..255")
                out.append(v & 0xFF)
            elif kind in ("rel8", "jmp8", "rel16", "ref32"):
                t = self.expression(item, self.labels, final)
                if kind == "rel8":
                    off = t - here
                    if final and not -128 <= off <= 127:
                        raise AsmError(f"target {item} lies {off} bytes away: beyond -128..127")
                    out.append(off & 0xFF)
                elif kind == "jmp8":
                    off = t - here
                    if mask != 0:
                        off = -off
                    if final and not 0 <= off <= 255:
                        raise AsmError(f"target {item} lies {t - here} bytes away: beyond -255..255")
                    out.append(off & 0xFF)
                elif kind == "rel16":
                    off = t - here
                    if final and not -0x8000 <= off <= 0x7FFF:
                        raise AsmError(f"target {item} lies {off} bytes away: beyond a 16-bit offset")
                    out += (off & 0xFFFF).to_bytes(2, "little")
                else:
                    off = t - (here + 3)
                    if final and not -0x80000000 <= off <= 0x7FFFFFFF:
                        raise AsmError(f"{item} lies beyond a 32-bit offset")
                    out += (off & 0xFFFFFFFF).to_bytes(4, "little")
        if "range" in special and extra:
            base = address + len(out)
            vars_ = [self.variable(e) for e in extra]
            low_high = [self.expression(items[i], self.labels, False) if parsed[i] is None else None
                        for i in (1, 2)]
            if None not in low_high and final:
                if len(extra) != low_high[1] - low_high[0] + 2:
                    raise AsmError(f"switch_range {low_high[0]}..{low_high[1]} needs "
                                   f"{low_high[1] - low_high[0] + 2} targets (default first), "
                                   f"found {len(extra)}")
            for e, v in zip(extra, vars_):
                if v is not None:
                    if not 0 <= v <= 0xFFFF:
                        raise AsmError(f"{e} does not fit an o16 operand")
                    out += v.to_bytes(2, "little")
                else:
                    out += self.offset16(e, base, final)
        if "match" in special and extra:
            if len(extra) % 2:
                raise AsmError("switch_match takes pairs of key and target")
            base = address + len(out)
            if parsed[1] is None and final:
                count = self.expression(items[1], self.labels, True)
                if count != len(extra) // 2:
                    raise AsmError(f"switch_match count {count} but {len(extra) // 2} pairs")
            for k in range(0, len(extra), 2):
                out += self.value(extra[k], 16, final).to_bytes(2, "little")
                out += self.offset16(extra[k + 1], base, final)
        if final and (page, code) in CALLS and row is not None and row.sub is None:
            facts.append(("return address", address + len(out)))
        return bytes(out), "code", facts


def assemble(text, source="<source>"):
    return Assembler(text, source).assemble()


def assemble_package(sources, header=(0, 0)):
    """(file bytes, map, warnings) for a list of (name, text) modules; a text may be a list of
    (file, text) pieces, as Assembler takes it."""
    # Every module's errors in one run; a prelude's or a library's line, read into each module,
    # is told once.
    modules, errors = [], []
    for name, text in sources:
        try:
            modules.append(assemble(text, name))
        except AsmError as e:
            errors += [line for line in str(e).splitlines() if line not in errors]
    if errors:
        raise AsmError("\n".join(errors))
    # A module number past the file's modules would have the loader read another module's
    # bytes as its offset.
    beyond = [f"{where}: {MODULE_LOAD} {module} names no module: the package's scripts have modules 0 to "
              f"{len(modules) - 1}, one for each source"
              for m in modules for where, module in m.module_loads if not 0 <= module < len(modules)]
    if beyond:
        raise AsmError("\n".join(dict.fromkeys(beyond)))  # a library's line, read into each module, once
    warnings = []
    if any(m.return_mode16 for m in modules):
        for m in modules:
            for where, what, value in m.addresses:
                if value >= 32768:
                    warnings.append(f"{where}: warning: {what} {value} is not below 32768, which "
                                    "the 16-bit return mode needs")
    warnings = list(dict.fromkeys(warnings))  # a library's line, read into each module, once
    data = modfile.write([m.code for m in modules], header)
    mapping = {"modules": [{"length": len(m.code), "labels": m.labels, "ranges": m.ranges}
                           for m in modules]}
    return data, mapping, warnings


def main(argv=None):
    parser = argparse.ArgumentParser(description="Assembles command-script modules.")
    parser.add_argument("sources", nargs="+")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--map", help="writes the code and data ranges and labels as JSON")
    parser.add_argument("--header", nargs=2, type=int, default=(0, 0), metavar=("A", "B"))
    parser.add_argument("--prelude", help="a source read in front of every module")
    parser.add_argument("--library", help="a source read after every module")

    def read(path):
        with open(path, encoding="utf-8") as f:
            return path, f.read()

    args = parser.parse_args(argv)
    prelude = [read(args.prelude)] if args.prelude else []
    library = [read(args.library)] if args.library else []
    sources = [(path, prelude + [read(path)] + library) for path in args.sources]
    try:
        data, mapping, warnings = assemble_package(sources, tuple(args.header))
    except (AsmError, modfile.ModuleFileError) as e:
        print(e, file=sys.stderr)
        return 1
    for w in warnings:
        print(w, file=sys.stderr)
    with open(args.output, "wb") as f:
        f.write(data)
    if args.map:
        with open(args.map, "w", encoding="utf-8") as f:
            json.dump(mapping, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
