"""Reads the opcode table (opcodes.txt beside this file)."""
import os
import re

TABLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "opcodes.txt")

# Encoded size of each operand kind; a j-field is always 4 bytes, whatever its offset's width.
KIND_SIZES = {"u8": 1, "u16": 2, "s8": 1, "s16": 2, "s32": 4,
              "j8": 4, "j16": 4, "j32": 4, "r8": 1, "r16": 2, "r32": 4}
# Bits of the value each kind can hold, and whether it is signed.
KIND_RANGES = {"u8": (0, 0xFF), "u16": (0, 0xFFFF), "s8": (-0x80, 0x7F), "s16": (-0x8000, 0x7FFF),
               "s32": (-0x80000000, 0x7FFFFFFF), "j8": (-0x80, 0x7F), "j16": (-0x8000, 0x7FFF),
               "j32": (-0x80000000, 0x7FFFFFFF), "r8": (-0x80, 0x7F), "r16": (-0x8000, 0x7FFF),
               "r32": (-0x80000000, 0x7FFFFFFF)}
# Bytes of the value inside the field.
VALUE_BYTES = {"u8": 1, "u16": 2, "s8": 1, "s16": 2, "s32": 4, "j8": 1, "j16": 2, "j32": 4,
               "r8": 1, "r16": 2, "r32": 4}


class Operand:
    def __init__(self, token):
        kind, _, what = token.partition(":")
        if kind not in KIND_SIZES and kind != "switch":
            raise ValueError(f"unknown operand kind '{kind}'")
        self.kind = kind
        self.what = what or "int"

    @property
    def jump(self):
        return self.kind[0] in "jr" or self.kind == "switch"

    def __repr__(self):
        return f"{self.kind}:{self.what}"


class Opcode:
    def __init__(self, code, mnemonic, operands, pops, pushes, handler="", machine=False, description="",
                 stack=""):
        self.code = code
        # The stack before and after by name ("a b -> a+b"), for the authors' reference.
        self.stack = stack
        self.handler = handler
        self.machine = machine
        self.description = description
        self.mnemonic = mnemonic
        self.operands = operands
        self.pops = pops
        self.pushes = pushes

    def fixed_length(self):
        """The instruction's length, or None for switch (sized by its count)."""
        if any(o.kind == "switch" for o in self.operands):
            return None
        return 1 + sum(KIND_SIZES[o.kind] for o in self.operands)


def stack_fits(picture, pops, pushes):
    """Whether a picture "a b -> r" names as many values as the counts say ("?" counts anything); a
    value written in parentheses is one, whatever its blanks."""
    if picture == "-":
        return pops == "0" and pushes == "0"
    before, arrow, after = picture.partition("->")
    if not arrow:
        return False
    for names, count in ((before, pops), (after, pushes)):
        words = re.findall(r"\([^)]*\)|[^\s()]+", names)
        if count != "?" and len(words) != int(count):
            return False
    return True


class Table:
    def __init__(self, path=TABLE_PATH):
        self.by_code = {}
        self.by_name = {}
        # Undefined opcodes that the loop checks as it checks the machine's.
        self.undefined_machine = set()
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                row, bar, rest = line.partition("|")
                fields = row.split()
                if fields[0] == "undefined" and len(fields) == 3 and fields[2] == "machine":
                    first, _, last = fields[1].partition("-")
                    self.undefined_machine |= set(range(int(first), int(last) + 1))
                    continue
                # An opcode row may name its stack effect first: | BEFORE -> AFTER | description.
                stack, bar2, description = rest.partition("|")
                if not bar2:
                    stack, description = "", stack
                stack, description = stack.strip(), description.strip()
                if len(fields) != 6 or not bar or not description or (bar2 and not stack):
                    raise ValueError(f"{path}:{number}: expected code mnemonic operands stack handler flags "
                                     "| [stack picture |] description")
                code = int(fields[0])
                operands = [] if fields[2] == "-" else [Operand(t) for t in fields[2].split(",")]
                pops, _, pushes = fields[3].partition("/")
                if fields[5] not in ("-", "machine"):
                    raise ValueError(f"{path}:{number}: unknown flag {fields[5]}")
                op = Opcode(code, fields[1], operands, pops, pushes, fields[4], fields[5] == "machine",
                            description, stack)
                if stack and not stack_fits(stack, pops, pushes):
                    raise ValueError(f"{path}:{number}: the stack picture '{stack}' does not pop {pops} "
                                     f"and push {pushes} values")
                if code in self.by_code or op.mnemonic in self.by_name:
                    raise ValueError(f"{path}:{number}: opcode or mnemonic twice")
                self.by_code[code] = op
                self.by_name[op.mnemonic] = op
        self.undefined_machine -= set(self.by_code)
        # Unsized mnemonics: a family of forms that differ only in their operand's width.
        self.families = {}
        for op in self.by_code.values():
            m = re.fullmatch(r"(.+)_(8|16|32)", op.mnemonic)
            if m:
                self.families.setdefault(m.group(1), []).append(op)
        for forms in self.families.values():
            forms.sort(key=lambda o: VALUE_BYTES[o.operands[0].kind])


_TABLE = None


def load():
    global _TABLE
    if _TABLE is None:
        _TABLE = Table()
    return _TABLE
