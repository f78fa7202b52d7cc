#!/usr/bin/env python3
"""Assembles an object-machine program into "allscripts1.bin" and "allscripts1.arr".

    asm.py SOURCE -o allscripts1.bin [--arrays allscripts1.arr] [--prelude PRELUDE]

Source lines (';' starts a comment; names are letters, digits, '_' and '.'):

  .reserved A B               the two reserved header bytes (default 0 0)
  .globals N                  words of the global object
  .start TARGET [checked=no]  where the main code starts (a code label or a byte offset)
  .global NAME INDEX          a name for a global word
  .slot NAME N                a name for a virtual-table slot
  .string LABEL "text"        a pool string in the engine's 8-bit code page (\\xNN: a raw byte)
  .poolbytes HEX              raw pool bytes
  .class NAME [: SUPER] [words=N] [reserved=N]
                              the next class (1, 2, ...); SUPER is a class name or number
  .field NAME [INDEX]         a field of the last class; INDEX defaults to the next free word;
                              word 0 of an object holds its class id, so INDEX is 1 or more,
                              and below N when the class gives words=N
  .vtable [METHOD ...]        the next virtual table (table k belongs to class k)
  .event ID SLOT              event map entry (unlisted entries are 0)
  .wellknown K INDEX          well-known field map entry (INDEX a number or Class.field); the
                              entries a map skips are 65535, a word no object has
  .wellknown K1..K2 INDEX     entries K1 to K2 at the words INDEX, INDEX + 1, ... (INDEX a number)
  .method NAME locals=N args=N [flags=N] [code=TARGET] [checked=no]
                              the next method; without code= its code follows here
  .native NAME id=N args=N [locals=N] [flags=N] [checked=no]
                              the next method, answered by native N (flags default 4); N is a
                              number or a native's name (natives.txt). args must be the number
                              of arguments the table gives the native, unless checked=no (a
                              test's own native under that id)
  .local NAME INDEX           a name for a local of the current method
  .array LABEL [size=N] LIST  a constant array of nested lists in "allscripts1.arr"; the element
                              size comes from the instruction that names it unless given
  .arrbytes HEX               raw bytes of "allscripts1.arr"
  .byte HEX                   raw bytes in the code
  LABEL:                      a code label
  MNEMONIC [OPERAND]          an instruction (opcodes.txt); `switch V TARGET, V TARGET ...`

Sized mnemonics (jmp_8, push_16, ...) take their form as written and an operand out of its range
is an error; the unsized ones (jmp, push, new, ...) take the smallest form that fits. Operands
are numbers, names of what the operand means (class, method, slot, global, local, field, array,
label), or @LABEL for a pool string's offset. A jump operand that is a number is the raw offset.

The stack of each method, and of the main code, is followed along its control flow (stack.py):
an instruction that takes more values than the method has pushed on some path is an error;
where the depth cannot be known without running the code the method gets one note, and the
machine's own checks remain. A global operand past the words that .globals gives is an error, and
so are a local operand past the method's locals=, a jump or switch to another method's label, a
virtual or super call that passes more arguments than every method of its slot declares, a
thread's loop that yields and leaves values on the stack each time round, and a file with code
and no .start. checked=no leaves a method (or the main code) to the machine alone, for a test of
its faults.

A prelude (--prelude, or the package entry's "prelude") is read in front of the source. Errors
are told as FILE:LINE: message, FILE the prelude or the source that holds the line, as the
command-script assembler tells them.
"""
import argparse
import ast
import re
import struct
import sys

if __package__ in (None, ""):
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from classasm import table as optable
    from classasm import natives as nativetable
    from classasm import stack
    from scriptasm import fontcodes, sourcelines
else:
    from . import table as optable
    from . import natives as nativetable
    from . import stack
    from scriptasm import fontcodes, sourcelines

NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.]*$")
UNMAPPED_FIELD = 0xFFFF
# The native table (natives.py) and its name -> id map, read on first use.
NATIVES = None
NATIVE_NAMES = None
ARRAY_SIZES = {"const_byte_array": 1, "const_short_array": 2, "const_int_array": 4}


class AsmError(Exception):
    """place: the (file, line) the message names, None while a caller has yet to add it."""

    def __init__(self, message, place=None):
        super().__init__(f"{place[0]}:{place[1]}: {message}" if place else message)
        self.place = place


def strip_comment(line):
    out = []
    quoted = False
    i = 0
    while i < len(line):
        c = line[i]
        if quoted and c == "\\":
            out.append(line[i:i + 2])
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == ";" and not quoted:
            break
        out.append(c)
        i += 1
    return "".join(out).strip()


def parse_int(text):
    try:
        return int(text, 0)
    except ValueError:
        return None


def encode_text(token):
    """A quoted string in the engine's code page."""
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        raise AsmError(f"expected a quoted string, got {token}")
    body = token[1:-1]
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            nxt = body[i + 1:i + 2]
            if nxt == "x":
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
                continue
            if nxt in ('"', "\\"):
                out.append(ord(nxt))
                i += 2
                continue
            raise AsmError(f"unknown escape \\{nxt}")
        code = fontcodes.char_to_code(c)
        if code is None:
            raise AsmError(f"character {c!r} is not in the engine's code page")
        out.append(code)
        i += 1
    return bytes(out)


def keywords(tokens):
    """NAME=VALUE tokens as a dict; other tokens are an error."""
    out = {}
    for t in tokens:
        key, eq, value = t.partition("=")
        if not eq:
            raise AsmError(f"expected KEY=VALUE, got {t}")
        out[key] = value
    return out


class Cls:
    def __init__(self, name, number, super_ref, words, reserved, line):
        self.name = name
        self.line = line
        self.number = number
        self.super_ref = super_ref
        self.words = words
        self.words_given = words is not None
        self.reserved = reserved
        self.fields = {}
        self.field_places = {}
        self.next_field = None


class Method:
    def __init__(self, name, number, locals_, args, flags, code, native_id, line, checked=True):
        self.name = name
        # False: checked=no, for a method whose stack the machine alone checks (a test of its
        # faults) or a native that is a test's own
        self.checked = checked
        self.number = number
        self.locals = locals_
        self.args = args
        self.flags = flags
        self.code = code  # a target (label or number) for bytecode methods
        self.native_id = native_id
        self.locals_names = {}
        self.line = line


# The well-known fields a native uses on an object of each kind it takes (a String's text line, a
# JSON value's slot, a request's connection and outcome, a font's, a byte buffer's slot and place),
# and the native that uses more of a font's.
# (A system font's colours, 23 to 25, are left out: whether a font object is one is known only at run time.)
KIND_FIELDS = {"string": (14,), "json": (15,), "request": (16, 17), "font": (18, 19, 20, 21),
               "readbuffer": (26, 27), "writebuffer": (28, 29)}
NATIVE_FIELDS = {"bindFont": dict(KIND_FIELDS, font=(18, 19, 20, 21, 22))}


class Instr:
    # line: the (file, line number) of the instruction's text
    def __init__(self, line, forms, operands, method):
        self.line = line
        self.forms = forms  # candidate opcodes, smallest first
        self.form = 0
        self.operands = operands
        self.method = method
        self.address = 0

    @property
    def op(self):
        return self.forms[self.form]

    def length(self):
        n = self.op.fixed_length()
        if n is None:  # switch
            return 1 + 4 + 8 * len(self.operands)
        return n


class Program:
    def __init__(self):
        self.reserved = (0, 0)
        self.globals_words = 0
        self.start = None
        self.start_checked = True
        self.global_names = {}
        self.slot_names = {}
        self.pool = []  # (label or None, bytes)
        self.classes = []
        self.vtables = []  # lists of (method ref, line)
        self.events = {}
        self.wellknown = {}
        self.methods = []
        self.arrays = []  # ("array", label, size, value, line) or ("bytes", data)
        self.code = []  # Instr, ("label", name, line) or ("bytes", data, line)


class Assembler:
    def __init__(self, source="<source>"):
        self.t = optable.load()
        self.p = Program()
        self.current_class = None
        self.current_method = None
        self.source = source
        # The (file, line number) an error names: that of the text being read or resolved.
        self.line = (source, 0)
        # Notes (warnings) of the stack check: "file:line: note: ...".
        self.notes = []
        # The method whose code each label stands in (None before the first method).
        self.label_methods = {}

    def error(self, message):
        raise AsmError(message, self.line)

    # Parsing.

    def parse(self, text):
        """text: the source, or its (file, text) pieces in order (a prelude, then the source)."""
        for file, number, raw in sourcelines.numbered(text, self.source):
            self.line = (file, number)
            line = strip_comment(raw)
            m = re.match(r"([A-Za-z_][A-Za-z0-9_.]*):(\s|$)", line)
            if m:
                self.p.code.append(("label", m.group(1), self.line))
                self.label_methods.setdefault(m.group(1), self.current_method)
                line = line[m.end():].strip()
            if not line:
                continue
            try:
                if line.startswith("."):
                    self.directive(line)
                else:
                    self.instruction(line)
            except AsmError as e:
                if e.place:
                    raise
                self.error(str(e))
            except (IndexError, KeyError):
                self.error(f"{line.split()[0]} lacks an operand")

    def directive(self, line):
        word, _, rest = line.partition(" ")
        rest = rest.strip()
        tokens = rest.split()
        p = self.p
        if word == ".reserved":
            p.reserved = tuple(self.byte_value(t) for t in tokens[:2])
        elif word == ".globals":
            p.globals_words = self.number(tokens[0], 0, 0xFFFFFFFF)
        elif word == ".start":
            p.start = (tokens[0], self.line)
            p.start_checked = keywords(tokens[1:]).get("checked", "yes") != "no"
        elif word == ".global":
            p.global_names[tokens[0]] = self.number(tokens[1], -0x80000000, 0x7FFFFFFF)
        elif word == ".slot":
            p.slot_names[tokens[0]] = self.number(tokens[1], 0, 0xFFFF)
        elif word == ".string":
            label, _, text = rest.partition(" ")
            p.pool.append((label, self.pool_string(encode_text(text.strip()))))
        elif word == ".poolbytes":
            p.pool.append((None, self.hex_bytes(rest)))
        elif word == ".class":
            self.class_directive(tokens)
        elif word == ".field":
            if self.current_class is None:
                self.error(".field outside a class")
            index = self.number(tokens[1], 0, 0xFFFF) if len(tokens) > 1 else None
            self.current_class.fields[tokens[0]] = index
            self.current_class.field_places[tokens[0]] = self.line
        elif word == ".vtable":
            p.vtables.append([(t, self.line) for t in tokens])
        elif word == ".event":
            p.events[self.number(tokens[0], 0, 0xFFFF)] = (tokens[1], self.line)
        elif word == ".wellknown":
            if ".." in tokens[0]:
                first, last = (self.number(t, 0, 0xFFFF) for t in tokens[0].split("..", 1))
                index = self.number(tokens[1], 0, 0xFFFF)
                if last < first or index + (last - first) > 0xFFFF:
                    self.error(f"bad well-known range {tokens[0]} {tokens[1]}")
                for k in range(first, last + 1):
                    p.wellknown[k] = (str(index + k - first), self.line)
            else:
                p.wellknown[self.number(tokens[0], 0, 0xFFFF)] = (tokens[1], self.line)
        elif word in (".method", ".native"):
            self.method_directive(word, tokens)
        elif word == ".local":
            if self.current_method is None:
                self.error(".local outside a method")
            self.current_method.locals_names[tokens[0]] = self.number(tokens[1], -0x8000, 0x7FFF)
        elif word == ".array":
            self.array_directive(rest)
        elif word == ".arrbytes":
            p.arrays.append(("bytes", self.hex_bytes(rest)))
        elif word == ".byte":
            p.code.append(("bytes", self.hex_bytes(rest), self.line))
        else:
            self.error(f"unknown directive {word}")

    def class_directive(self, tokens):
        name = tokens[0]
        super_ref = None
        kw = []
        rest = tokens[1:]
        if rest and rest[0] == ":":
            super_ref = rest[1]
            rest = rest[2:]
        kw = keywords(rest)
        words = self.number(kw["words"], 0, 0xFFFF) if "words" in kw else None
        reserved = self.number(kw.get("reserved", "0"), 0, 0xFFFFFFFF)
        c = Cls(name, len(self.p.classes) + 1, super_ref, words, reserved, self.line)
        self.p.classes.append(c)
        self.current_class = c

    def method_directive(self, word, tokens):
        name = tokens[0]
        kw = keywords(tokens[1:])
        native = word == ".native"
        locals_ = self.number(kw.get("locals", "0"), 0, 0xFFFF)
        args = self.number(kw.get("args", "0"), 0, 0xFF)
        flags = self.number(kw.get("flags", "4" if native else "0"), 0, 0xFF)
        native_id = self.native_id(kw["id"]) if native else None
        if native and kw.get("checked", "yes") != "no":
            self.check_native_args(native_id, args)
        code = kw.get("code")
        if not native and code is None:
            code = name
            self.p.code.append(("label", name, self.line))
        m = Method(name, len(self.p.methods) + 1, locals_, args, flags, code, native_id, self.line,
                   kw.get("checked", "yes") != "no")
        self.p.methods.append(m)
        if not native:
            self.current_method = m
            if "code" not in kw:
                self.label_methods.setdefault(name, m)

    def array_directive(self, rest):
        label, _, rest = rest.partition(" ")
        rest = rest.strip()
        size = None
        m = re.match(r"size=(\S+)\s*", rest)
        if m:
            size = self.number(m.group(1), 1, 4)
            if size not in (1, 2, 4):
                self.error("an element size is 1, 2 or 4")
            rest = rest[m.end():]
        try:
            value = ast.literal_eval(rest)
        except (ValueError, SyntaxError):
            self.error(f"bad array literal {rest}")
        if not isinstance(value, list):
            self.error("an array is a list")
        self.p.arrays.append(("array", label, size, value, self.line))

    def instruction(self, line):
        mnemonic, _, rest = line.partition(" ")
        rest = rest.strip()
        if mnemonic in self.t.by_name:
            forms = [self.t.by_name[mnemonic]]
        elif mnemonic in self.t.families:
            forms = self.t.families[mnemonic]
        else:
            self.error(f"unknown mnemonic {mnemonic}")
        op = forms[0]
        if op.operands and op.operands[0].kind == "switch":
            operands = []
            if rest:
                for pair in rest.split(","):
                    parts = pair.split()
                    if len(parts) != 2:
                        self.error(f"a switch pair is VALUE TARGET, got '{pair.strip()}'")
                    operands.append((parts[0], parts[1]))
        else:
            operands = rest.split() if rest else []
            if len(operands) != len(op.operands):
                self.error(f"{mnemonic} takes {len(op.operands)} operand(s)")
        self.p.code.append(Instr(self.line, forms, operands, self.current_method))

    # Values.

    @staticmethod
    def natives():
        global NATIVES, NATIVE_NAMES
        if NATIVES is None:
            NATIVES = nativetable.load()
            NATIVE_NAMES = nativetable.names(NATIVES)
        return NATIVES

    def native_id(self, text):
        if parse_int(text) is not None:
            return self.number(text, 0, 0xFFFFFFFF)
        self.natives()
        if text not in NATIVE_NAMES:
            self.error(f"unknown native {text}")
        return NATIVE_NAMES[text]

    def check_native_args(self, native_id, args):
        """A native pops exactly its own arguments: a method that says otherwise would leave the
        stack wrong at every call."""
        n = self.natives().get(native_id)
        if n is not None and args != n.pops:
            self.error(f"native {n.name} ({native_id}) takes {n.pops} argument(s), not args={args}")

    def number(self, text, low, high):
        v = parse_int(text)
        if v is None:
            self.error(f"expected a number, got {text}")
        if not low <= v <= high:
            self.error(f"{v} out of range {low}..{high}")
        return v

    def byte_value(self, text):
        return self.number(text, 0, 255)

    def hex_bytes(self, text):
        try:
            return bytes.fromhex("".join(text.split()))
        except ValueError:
            self.error(f"bad hex bytes {text}")

    def pool_string(self, data):
        if len(data) > 255:
            self.error("a pool string holds at most 255 bytes")
        return bytes([len(data)]) + data

    # Resolution.

    def resolve_tables(self):
        p = self.p
        self.classes_by_name = {c.name: c for c in p.classes}
        self.methods_by_name = {m.name: m for m in p.methods}
        self.labels = {}
        for item in p.code:
            if isinstance(item, tuple) and item[0] == "label":
                if item[1] in self.labels:
                    self.line = item[2]
                    self.error(f"label {item[1]} defined twice")
                self.labels[item[1]] = None
        self.pool_offsets = {}
        offset = 0
        for label, data in p.pool:
            if label is not None:
                self.pool_offsets[label] = offset
            offset += len(data)
        self.pool_bytes = b"".join(d for _, d in p.pool)
        # Superclasses, then fields and words in class order (a superclass may come later).
        for c in p.classes:
            self.line = c.line
            c.super_number = self.class_number(c.super_ref) if c.super_ref is not None else 0
        done = set()

        def finish(c, depth=0):
            if c.number in done or depth > len(p.classes):
                return
            parent = p.classes[c.super_number - 1] if 1 <= c.super_number <= len(p.classes) else None
            base = 1
            if parent is not None and parent is not c:
                finish(parent, depth + 1)
                base = max(base, parent.words or 1)  # a cycle leaves one unsized
            nxt = base
            for name, index in list(c.fields.items()):
                if index is None:
                    index = nxt
                c.fields[name] = index
                nxt = max(nxt, index + 1)
                self.line = c.field_places[name]
                if index == 0:
                    self.error(f"field {name} of {c.name} cannot be word 0: word 0 of an object holds its class id")
                if c.words_given and index >= c.words:
                    room = f"its fields are words 1 to {c.words - 1}" if c.words > 1 else "it has no room for fields"
                    self.error(f"field {name} of {c.name} is word {index}, outside the class's words={c.words}: {room}")
            if c.words is None:
                c.words = nxt
            done.add(c.number)

        for c in p.classes:
            finish(c)

    def class_number(self, ref):
        v = parse_int(ref)
        if v is not None:
            return self.number(ref, 0, 0xFFFF)
        if ref not in self.classes_by_name:
            self.error(f"unknown class {ref}")
        return self.classes_by_name[ref].number

    def method_number(self, ref):
        v = parse_int(ref)
        if v is not None:
            return self.number(ref, 0, 0xFFFF)
        if ref not in self.methods_by_name:
            self.error(f"unknown method {ref}")
        return self.methods_by_name[ref].number

    def field_index(self, ref, method):
        v = parse_int(ref)
        if v is not None:
            return v
        cls_name, dot, field = ref.rpartition(".")
        if dot and cls_name in self.classes_by_name:
            found = self.find_field(self.classes_by_name[cls_name], field)
            if found is not None:
                return found
        if method is not None:
            owner, dot, _ = method.name.rpartition(".")
            if dot and owner in self.classes_by_name:
                found = self.find_field(self.classes_by_name[owner], ref)
                if found is not None:
                    return found
        self.error(f"unknown field {ref}")

    def find_field(self, c, name):
        seen = set()
        while c is not None and c.number not in seen:
            seen.add(c.number)
            if name in c.fields:
                return c.fields[name]
            c = self.p.classes[c.super_number - 1] if 1 <= c.super_number <= len(self.p.classes) else None
        return None

    def value(self, what, text, method):
        if text.startswith("@"):
            if text[1:] not in self.pool_offsets:
                self.error(f"unknown pool string {text[1:]}")
            return self.pool_offsets[text[1:]]
        v = parse_int(text)
        if v is not None:
            return v
        if what == "class":
            return self.class_number(text)
        if what == "method":
            return self.method_number(text)
        if what == "slot":
            if text in self.p.slot_names:
                return self.p.slot_names[text]
        elif what == "global":
            if text in self.p.global_names:
                return self.p.global_names[text]
        elif what == "local":
            if method is not None and text in method.locals_names:
                return method.locals_names[text]
        elif what == "field":
            return self.field_index(text, method)
        elif what == "array":
            if text in self.array_offsets:
                return self.array_offsets[text]
        self.error(f"unknown {what} {text}")

    def target(self, text, base):
        """A jump operand: a code label relative to base, or a raw offset."""
        v = parse_int(text)
        if v is not None:
            return v
        if text not in self.labels:
            self.error(f"unknown label {text}")
        return self.labels[text] - base

    # Constant arrays.

    def array_depth(self, value):
        if not isinstance(value, list):
            return 0
        depths = {self.array_depth(v) for v in value}
        if len(depths) > 1:
            self.error("the lists of an array must all have the same depth")
        inner = depths.pop() if depths else 0
        if value and inner == 0:
            for v in value:
                if not isinstance(v, int):
                    self.error(f"array element {v!r} is not an integer")
        return inner + 1

    def array_node(self, value, depth, size, out):
        out += struct.pack("<I", len(value))
        if depth == 1:
            for v in value:
                out += (v & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
        else:
            for v in value:
                self.array_node(v, depth - 1, size, out)

    def layout_arrays(self):
        sizes = {}
        for item in self.p.code:
            if isinstance(item, Instr) and item.op.mnemonic in ARRAY_SIZES:
                label = item.operands[0]
                if parse_int(label) is None:
                    size = ARRAY_SIZES[item.op.mnemonic]
                    if sizes.setdefault(label, size) != size:
                        self.line = item.line
                        self.error(f"array {label} is named with two element sizes")
        self.array_offsets = {}
        out = bytearray()
        for entry in self.p.arrays:
            if entry[0] == "bytes":
                out += entry[1]
                continue
            _, label, size, value, line = entry
            self.line = line
            used = sizes.get(label)
            if size is not None and used is not None and used != size:
                self.error(f"array {label} has size {size} but is named as size {used}")
            size = size or used or 4
            self.array_offsets[label] = len(out)
            depth = self.array_depth(value)
            out += struct.pack("<I", depth)
            self.array_node(value, depth, size, out)
        self.arr_bytes = bytes(out)

    # Code layout.

    def operand_values(self, ins):
        """(value, kind) of each operand at the instruction's current address and form."""
        out = []
        op = ins.op
        end = ins.address + ins.length()
        if op.operands and op.operands[0].kind == "switch":
            pos = ins.address + 5
            for value, target in ins.operands:
                v = self.value("int", value, ins.method)
                pos += 8
                out.append((v, self.target(target, pos)))
            return out
        pos = ins.address + 1
        for o, text in zip(op.operands, ins.operands):
            pos += optable.KIND_SIZES[o.kind]
            if o.kind[0] in "jr":
                out.append((self.target(text, pos), o.kind))
            else:
                out.append((self.value(o.what, text, ins.method), o.kind))
        assert pos == end
        return out

    def fits(self, ins):
        if ins.op.operands and ins.op.operands[0].kind == "switch":
            return True
        for v, kind in self.operand_values(ins):
            low, high = optable.KIND_RANGES[kind]
            if not low <= v <= high:
                return False
        return True

    def layout(self):
        instrs = [i for i in self.p.code if isinstance(i, Instr)]
        for _ in range(64):
            address = 0
            for item in self.p.code:
                if isinstance(item, Instr):
                    item.address = address
                    address += item.length()
                elif item[0] == "label":
                    self.labels[item[1]] = address
                else:
                    address += len(item[1])
            changed = False
            for ins in instrs:
                self.line = ins.line
                if len(ins.forms) > 1 and not self.fits(ins) and ins.form + 1 < len(ins.forms):
                    ins.form += 1
                    changed = True
            if not changed:
                break
        self.code_size = address

    def checked(self, ins):
        """Whether the assembler checks the instruction's method (checked=no leaves a method, or
        the main code, to the machine's own checks at run time)."""
        method = ins.method
        if method is not None and not method.checked:
            return False
        return self.p.start_checked or method is None or self.p.start is None or method.name != self.p.start[0]

    def check_jumps(self):
        """A jump stays in its method: a label of another method's code would run that code in
        this method's frame."""
        for item in self.p.code:
            if not isinstance(item, Instr) or not item.op.operands or not item.op.operands[0].jump:
                continue
            switch = item.op.operands[0].kind == "switch"
            targets = [target for _, target in item.operands] if switch else item.operands[:1]
            for target in targets:
                owner = self.label_methods.get(target, item.method)
                if target in self.labels and owner is not item.method and self.checked(item):
                    self.line = item.line
                    where = f"method {owner.name}" if owner is not None else "the code before the first method"
                    here = f"method {item.method.name}" if item.method is not None else \
                        "the code before the first method"
                    self.error(f"{item.op.mnemonic} {target}: the label lies in {where}, not in {here}: a jump "
                               f"cannot leave its method (call the method instead)")

    def check_start(self):
        """A file with code names its main code: without .start the machine runs from offset 0,
        the first method's code, as the main code."""
        if self.p.start is not None or self.code_size == 0:
            return
        first = next((m for m in self.p.methods if m.native_id is None), None)
        self.line = first.line if first is not None else next(
            item.line if isinstance(item, Instr) else item[2] for item in self.p.code)
        whose = f" (method {first.name})" if first is not None else ""
        self.error(f"the file has code but no .start: the machine would run the code at offset 0{whose} as the "
                   f"main code; name the main code with .start TARGET")

    def emit_code(self):
        p = self.p
        out = bytearray()
        for item in self.p.code:
            if isinstance(item, Instr):
                self.line = item.line
                op = item.op
                out.append(op.code)
                values = self.operand_values(item)
                if op.operands and op.operands[0].kind == "switch":
                    out += struct.pack("<I", len(values))
                    for v, off in values:
                        for x in (v, off):
                            if not -0x80000000 <= x <= 0xFFFFFFFF:
                                self.error(f"switch value {x} out of range")
                            out += struct.pack("<I", x & 0xFFFFFFFF)
                    continue
                for (v, kind), operand in zip(values, op.operands):
                    low, high = optable.KIND_RANGES[kind]
                    if not low <= v <= high:
                        self.error(f"{op.mnemonic}: {v} out of range for {kind} ({low}..{high})")
                    if operand.what == "global" and not 0 <= v < p.globals_words and self.checked(item):
                        words = (f"words 0 to {p.globals_words - 1}" if p.globals_words else "no words")
                        self.error(f"global {v} lies past the global object: .globals "
                                   f"{p.globals_words} gives it {words}")
                    method = item.method
                    if operand.what == "local" and method is not None and v >= method.locals and self.checked(item):
                        held = f"locals 0 to {method.locals - 1}" if method.locals else "no locals"
                        self.error(f"{op.mnemonic} {v}: local {v} lies past the locals of {method.name}: locals="
                                   f"{method.locals} gives it {held} (its arguments are -4 and below)")
                    nbytes = optable.VALUE_BYTES[kind]
                    out += (v & ((1 << (8 * nbytes)) - 1)).to_bytes(nbytes, "little")
                    out += bytes(optable.KIND_SIZES[kind] - nbytes)
            elif item[0] == "bytes":
                out += item[1]
        return bytes(out)

    def code_offset(self, ref, line):
        self.line = line
        v = parse_int(ref)
        if v is not None:
            return self.number(ref, 0, 0xFFFFFFFF)
        if ref not in self.labels:
            self.error(f"unknown label {ref}")
        return self.labels[ref]

    def assemble(self, text):
        self.parse(text)
        self.resolve_tables()
        self.layout_arrays()
        self.layout()
        self.check_start()
        self.check_jumps()
        code = self.emit_code()
        p = self.p
        out = bytearray(b"KBIN")
        out += bytes(p.reserved)
        start = self.code_offset(*p.start) if p.start else 0
        out += struct.pack("<II", p.globals_words, start)
        out += struct.pack("<I", len(self.pool_bytes)) + self.pool_bytes
        out += struct.pack("<H", self.count(p.classes, "classes"))
        for c in p.classes:
            out += struct.pack("<HHI", c.super_number, c.words, c.reserved)
        out += struct.pack("<H", self.count(p.vtables, "virtual tables"))
        for vt in p.vtables:
            out += struct.pack("<H", len(vt))
            for ref, line in vt:
                self.line = line
                out += struct.pack("<H", self.method_number(ref))
        # A well-known field the map leaves out is 65535, a word no object has: 0 would be word 0
        # of the global object.
        for mapping, what, gap in ((p.events, "slot", "0"), (p.wellknown, "field", str(UNMAPPED_FIELD))):
            n = max(mapping) + 1 if mapping else 0
            out += struct.pack("<H", self.count(range(n), "map entries"))
            for k in range(n):
                ref, line = mapping.get(k, (gap, (self.source, 0)))
                self.line = line
                v = self.value(what, ref, None)
                if not 0 <= v <= 0xFFFF:
                    self.error(f"map entry {v} out of range 0..65535")
                out += struct.pack("<H", v)
        out += struct.pack("<H", self.count(p.methods, "methods"))
        for m in p.methods:
            code_value = m.native_id if m.native_id is not None else self.code_offset(m.code, m.line)
            out += struct.pack("<IHBB", code_value, m.locals, m.args, m.flags)
        out += struct.pack("<I", len(code)) + code
        stack.check(self, Instr)
        self.check_well_known()
        return bytes(out), self.arr_bytes

    def check_well_known(self):
        """Warns, once for each kind of object, of a native called on an object whose well-known
        fields the map leaves out: the machine reads -1 from such a field and drops what it writes."""
        p = self.p
        mapped = {k for k, (ref, _) in p.wellknown.items() if ref != "0"}
        told = set()
        for item in p.code:
            if not isinstance(item, Instr) or stack.family(item.op.mnemonic) != "call_static":
                continue
            number = self.operand_values(item)[0][0]
            method = p.methods[number - 1] if 1 <= number <= len(p.methods) else None
            native = self.natives().get(method.native_id) if method and method.native_id is not None else None
            for argument in (native.arguments or []) if native else []:
                needed = NATIVE_FIELDS.get(native.name, KIND_FIELDS).get(argument.kind, ())
                missing = [k for k in needed if k not in mapped]
                if not missing or argument.kind in told:
                    continue
                told.add(argument.kind)
                ks = f"field {missing[0]}" if len(missing) == 1 else f"fields {', '.join(map(str, missing))}"
                file, line = item.line
                self.notes.append(f"{file}:{line}: warning: {native.name} takes a {argument.kind} object "
                                  f"({argument.name}), and the class file maps no word for its well-known {ks}: "
                                  f"the machine reads -1 there and drops what the native writes; map each with "
                                  f".wellknown K Class.field")

    def count(self, items, what):
        if len(items) > 0xFFFF:
            self.error(f"more than 65535 {what}")
        return len(items)


def assemble(text, source="<source>"):
    """(class file bytes, constant array bytes) of a source text, or of its (file, text) pieces
    in order (a prelude, then the source); errors say "file:line:" of the piece that holds them."""
    return Assembler(source).assemble(text)


def assemble_with_names(text, source="<source>"):
    """assemble, the names of the classes and methods by number ({n: name}, {n: name}) and the
    notes of the stack check."""
    a = Assembler(source)
    data, arrays = a.assemble(text)
    return (data, arrays, {c.number: c.name for c in a.p.classes}, {m.number: m.name for m in a.p.methods},
            a.notes)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Assembles an object-machine class file.")
    parser.add_argument("source")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--arrays", help="where to write the constant arrays")
    parser.add_argument("--prelude", help="a source read in front of the source")
    args = parser.parse_args(argv)
    pieces = []
    for path in ([args.prelude] if args.prelude else []) + [args.source]:
        with open(path, encoding="utf-8") as f:
            pieces.append((path, f.read()))
    a = Assembler(args.source)
    try:
        data, arrays = a.assemble(pieces)
    except AsmError as e:
        print(e, file=sys.stderr)
        return 1
    for note in a.notes:
        print(note, file=sys.stderr)
    with open(args.output, "wb") as f:
        f.write(data)
    if args.arrays:
        with open(args.arrays, "wb") as f:
            f.write(arrays)
    return 0


if __name__ == "__main__":
    sys.exit(main())
