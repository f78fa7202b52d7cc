"""Reads the command table (commands.txt beside this file)."""
import os
import re

TABLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "commands.txt")

READER_KINDS = {"o8": 1, "b8": 1, "o16": 2, "o24": 3, "o32": 4}
RAW_KINDS = {"var": 1, "s8": 1, "u8": 1, "rel8": 1, "jmp8": 1, "rel16": 2, "ref32": 4, "str": None}
# The constants the assembler takes for each kind of operand. b8 is an o8 whose command uses only
# the low 8 bits of its value: 0 to 255 are the same bytes as -128 to -1, and either is written.
CONSTANT_RANGES = {"o8": (-0x80, 0x7F), "b8": (-0x80, 0xFF), "o16": (-0x8000, 0x7FFF),
                   "o24": (-0x800000, 0x7FFFFF), "o32": (-0x80000000, 0x7FFFFFFF),
                   "s8": (-0x80, 0x7F), "u8": (0, 0xFF)}
ESCAPE = 0x3F
# A handler: a function of the family files, optionally with one constant argument after the
# object, or one of the dispatch's own words (inline, nop, unknown).
HANDLER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\([A-Za-z0-9_]+\))?$")


class Operand:
    def __init__(self, token):
        kind, _, what = token.partition(":")
        if kind not in READER_KINDS and kind not in RAW_KINDS:
            raise ValueError(f"unknown operand kind '{kind}'")
        self.kind = kind
        self.what = what or kind
        self.reader = kind in READER_KINDS
        self.size = READER_KINDS.get(kind) or RAW_KINDS.get(kind)

    def __repr__(self):
        return f"{self.kind}:{self.what}"


class Command:
    """A command or a sub-command value (sub is None for a plain command)."""

    def __init__(self, page, code, sub, name, family, flags, handler, operands, description, mux=None):
        self.page = page
        self.code = code
        self.sub = sub
        self.name = name
        self.family = family
        self.flags = flags
        self.handler = handler
        self.operands = operands
        self.description = description
        self.mux = mux
        self.mnemonic = None

    @property
    def invalid(self):
        return "invalid" in self.flags

    def key(self):
        return (self.page, self.code, self.sub)


class Mux:
    """An escape command whose first byte selects a sub-command."""

    def __init__(self, code, name, family, signed, handler, description, subcode=False):
        self.code = code
        self.name = name
        self.family = family
        self.signed = signed
        self.subcode = subcode
        self.handler = handler
        self.description = description
        self.subs = {}
        self.mnemonic = None


class Table:
    def __init__(self, path=TABLE_PATH):
        self.main = {}
        self.esc = {}
        self.muxes = {}
        self.rows = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                text = line.split("#", 1)[0].strip()
                if not text:
                    continue
                try:
                    self._add(text)
                except (ValueError, IndexError) as e:
                    raise ValueError(f"{path}:{number}: {e}") from e
        self._name_rows()

    def _add(self, text):
        row, bar, description = text.partition("|")
        description = description.strip()
        if not bar or not description:
            raise ValueError("a row needs a description after '|'")
        cols = row.split()
        if len(cols) < 8:
            raise ValueError("expected: page code sub name family flags handler operands | description")
        page, code, sub, name, family, flags, handler = cols[:7]
        if not HANDLER.match(handler):
            raise ValueError(f"bad handler '{handler}'")
        code = int(code, 16)
        flags = set() if flags == "-" else set(flags.split(","))
        tokens = cols[7:]
        operands = [] if tokens == ["-"] else [Operand(t) for t in tokens]
        name = None if name == "-" else name
        if page not in ("main", "esc") or not 0 <= code <= 255 or (page == "main" and code >= ESCAPE):
            raise ValueError(f"bad page or code {page} {code:#x}")
        if sub == "*":
            if code in self.esc or code in self.muxes:
                raise ValueError(f"escape {code:#x} twice")
            signed = "sub:s" in flags
            if not signed and "sub:u" not in flags:
                raise ValueError("a multiplexer needs sub:s or sub:u")
            # The build generates this function: it reads the sub-command byte and dispatches.
            if not re.fullmatch(r"Cmd\w+", handler):
                raise ValueError(f"a multiplexer's handler is a plain Cmd name, not '{handler}'")
            self.muxes[code] = Mux(code, name, family, signed, handler, description, "subcode" in flags)
            return
        if sub == "-":
            pages = self.main if page == "main" else self.esc
            if code in pages or (page == "esc" and code in self.muxes):
                raise ValueError(f"{page} {code:#x} twice")
            if handler == "inline" and page != "main":
                raise ValueError("only main-page commands run inline")
            row = Command(page, code, None, name, family, flags, handler, operands, description)
            pages[code] = row
        else:
            mux = self.muxes.get(code)
            if page != "esc" or mux is None:
                raise ValueError(f"sub-command of {code:#x} before its multiplexer row")
            value = int(sub, 0)
            if not 0 <= value <= 255 or value in mux.subs:
                raise ValueError(f"bad or repeated sub-command {value}")
            if handler in ("inline", "unknown", mux.handler):
                raise ValueError(f"a sub-command needs a handler of its own, not '{handler}'")
            row = Command(page, code, value, name, family, flags, handler, operands, description, mux)
            mux.subs[value] = row
        self.rows.append(row)

    def _name_rows(self):
        """Every command and multiplexer has a name of its own; the generic spellings (main_XX,
        esc_XX, esc_XX.N) of older sources stay accepted."""
        seen = set()
        for mux in self.muxes.values():
            mux.mnemonic = mux.name
            mux.generic = f"esc_{mux.code:02x}"
        for item in list(self.muxes.values()) + self.rows:
            if not item.name:
                raise ValueError(f"{describe(item)} has no name")
            if item.name in seen:
                raise ValueError(f"name {item.name} twice")
            seen.add(item.name)
        for row in self.rows:
            row.mnemonic = row.name
            if row.sub is not None:
                row.generic = f"{row.mux.generic}.{row.sub}"
            else:
                row.generic = f"{row.page}_{row.code:02x}"
        self.by_mnemonic = {row.mnemonic: row for row in self.rows}

    def lookup(self, mnemonic):
        """The row (or (mux, sub value) for a value without a row) a mnemonic names, or None."""
        row = self.by_mnemonic.get(mnemonic)
        if row:
            return row
        base, dot, sub = mnemonic.partition(".")
        if dot:
            for mux in self.muxes.values():
                if base in (mux.mnemonic, mux.generic):
                    try:
                        value = int(sub, 0)
                    except ValueError:
                        return None
                    if not 0 <= value <= 255:
                        return None
                    return mux.subs.get(value) or (mux, value)
            return None
        for page, pages in (("main", self.main), ("esc", self.esc)):
            prefix = page + "_"
            if mnemonic.startswith(prefix) and len(mnemonic) == len(prefix) + 2:
                try:
                    code = int(mnemonic[len(prefix):], 16)
                except ValueError:
                    return None
                if code in pages:
                    return pages[code]
        return None


def describe(item):
    if isinstance(item, Mux):
        return f"multiplexer esc {item.code:#04x}"
    if item.sub is not None:
        return f"esc {item.code:#04x} sub {item.sub}"
    return f"{item.page} {item.code:#04x}"


_table = None


def load():
    global _table
    if _table is None:
        _table = Table()
    return _table


def choose_mode(flags):
    """(mode, mask) for the reader operands' variable flags: 0 all constants, 3 the first two
    variables, 1 all variables, else 2 with a mask byte. None when a variable lies beyond the
    mask byte's 8 bits."""
    if not any(flags):
        return 0, 0
    if len(flags) >= 2 and flags[0] and flags[1] and not any(flags[2:]):
        return 3, 3
    if all(flags):
        return 1, -1
    mask = 0
    for i, f in enumerate(flags):
        if f:
            if i >= 8:
                return None
            mask |= 1 << i
    return 2, mask


def mask_bit(mask, i):
    """Bit i of an operand mask as the readers see it (arithmetic shifts)."""
    return (mask >> i) & 1 if mask >= 0 else 1
