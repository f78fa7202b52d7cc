"""Reads the command table (commands.txt beside this file)."""
import os

TABLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "commands.txt")

READER_KINDS = {"o8": 1, "o16": 2, "o24": 3, "o32": 4}
RAW_KINDS = {"var": 1, "s8": 1, "u8": 1, "rel8": 1, "jmp8": 1, "rel16": 2, "ref32": 4, "str": None}
ESCAPE = 0x3F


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

    def __init__(self, page, code, sub, name, family, flags, operands, mux=None):
        self.page = page
        self.code = code
        self.sub = sub
        self.name = name
        self.family = family
        self.flags = flags
        self.operands = operands
        self.mux = mux
        self.mnemonic = None

    @property
    def invalid(self):
        return "invalid" in self.flags

    def key(self):
        return (self.page, self.code, self.sub)


class Mux:
    """An escape command whose first byte selects a sub-command."""

    def __init__(self, code, name, family, signed):
        self.code = code
        self.name = name
        self.family = family
        self.signed = signed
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
                    self._add(text.split())
                except (ValueError, IndexError) as e:
                    raise ValueError(f"{path}:{number}: {e}") from e
        self._name_rows()

    def _add(self, cols):
        page, code, sub, name, family, flags = cols[:6]
        code = int(code, 16)
        flags = set() if flags == "-" else set(flags.split(","))
        tokens = cols[6:]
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
            self.muxes[code] = Mux(code, name, family, signed)
            return
        if sub == "-":
            pages = self.main if page == "main" else self.esc
            if code in pages or (page == "esc" and code in self.muxes):
                raise ValueError(f"{page} {code:#x} twice")
            row = Command(page, code, None, name, family, flags, operands)
            pages[code] = row
        else:
            mux = self.muxes.get(code)
            if page != "esc" or mux is None:
                raise ValueError(f"sub-command of {code:#x} before its multiplexer row")
            value = int(sub, 0)
            if not 0 <= value <= 255 or value in mux.subs:
                raise ValueError(f"bad or repeated sub-command {value}")
            row = Command(page, code, value, name, family, flags, operands, mux)
            mux.subs[value] = row
        self.rows.append(row)

    def _name_rows(self):
        counts = {}
        for row in self.rows:
            if row.name:
                counts[row.name] = counts.get(row.name, 0) + 1
        for mux in self.muxes.values():
            if mux.name:
                counts[mux.name] = counts.get(mux.name, 0) + 1
        for mux in self.muxes.values():
            mux.mnemonic = mux.name if mux.name and counts[mux.name] == 1 else f"esc_{mux.code:02x}"
        self.by_mnemonic = {}
        taken = set()
        for row in self.rows:
            if row.sub is not None:
                generic = f"{row.mux.mnemonic}.{row.sub}"
            else:
                generic = f"{row.page}_{row.code:02x}"
            # A name shared by several rows belongs to the first; the others keep the generic form.
            if row.name and row.name not in taken and row.name not in (m.mnemonic for m in self.muxes.values()):
                row.mnemonic = row.name
                taken.add(row.name)
            else:
                row.mnemonic = generic
            self.by_mnemonic[row.mnemonic] = row

    def lookup(self, mnemonic):
        """The row (or (mux, sub value) for a value without a row) a mnemonic names, or None."""
        row = self.by_mnemonic.get(mnemonic)
        if row:
            return row
        base, dot, sub = mnemonic.partition(".")
        if dot:
            for mux in self.muxes.values():
                if mux.mnemonic == base:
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
