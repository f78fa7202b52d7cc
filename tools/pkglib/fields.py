"""The kinds of value that the fields of manifest entries and of the sources they name take.

A type module declares its entry fields as FIELDS = {name: kind}; pkgtool checks every entry
against them before anything is built, and a source (a sprite sheet, a sound's notes) is checked
against its own table when it is read. A field that no kind knows is left out and noted (NOTES,
told as one warning each); a value of the wrong type or outside its range is refused with its
place and what the field takes:

    field 'notes[2][0]' (frequency): "A5" is not a number; give 0..20000

The kinds: Int(lo, hi) whole numbers, Num(lo, hi) numbers with fractions, FLAG true, false, 0
or 1, Text() strings (latin1: 8-bit characters only, of at most max_bytes), CHAR one character,
HEX hex bytes, OneOf(...) one of the values given, ListOf(kind) lists, Tuple((name, kind), ...)
lists of fixed places, Record(fields) objects of known fields, MapOf(key, kind) objects whose keys
are data, Either(...) the first kind that takes the value, NULL, Any (checked later on its own)
and Member: a manifest entry built in place (an archive's member), checked against its own
type's fields.
"""
import contextlib
import difflib
import functools
import importlib
import json
import pkgutil
import re

import pkglib


class Refused(SystemExit):
    """A value the tool cannot build from: what is wrong and the path of the field that holds it.
    Its text is what pkgtool prints after its own "pkgtool: " and the entry's place."""

    def __init__(self, what, path=(), note=None, key=None):
        # key: what a note of a source file is told once by, whichever entries read the file
        self.what, self.path, self.note, self.key = what, tuple(path), note, key
        super().__init__(self.text())

    def text(self):
        if not self.path:
            return self.what
        note = f" ({self.note})" if self.note else ""
        return f"field '{path_text(self.path)}'{note}: {self.what}"

    def at(self, *steps):
        """The same refusal one level out: steps are field names and list positions."""
        return Refused(self.what, steps + self.path, self.note, self.key)

    def within(self, place):
        """The refusal told as a whole inside place (an entry, a source file); a text that starts
        with a line feed (an assembler's file:line: message) stands on lines of its own."""
        text = self.text()
        return Refused(f"{place}:{text}" if text.startswith("\n") else f"{place}: {text}", key=self.key)

    def of_source(self, ctx, path):
        """The same told inside the source file path, and told once for the file, however many
        entries read it."""
        inside = self.within(path)
        inside.key = (ctx.source_path(path), inside.text())
        return inside


class SourceError(ValueError):
    """A source file that is not what its entry takes (not UTF-8 text, not JSON); the text names
    the file. Like the OSError of a file that cannot be read, the entry's build turns it into a
    refusal that names the entry."""


# Fields that no kind knows, told as warnings and left out: each a Refused (never raised) whose
# path and place grow as the checks that hold it pass it out, as a refusal's do on its way up.
NOTES = []


@contextlib.contextmanager
def noting(change):
    """Passes the notes told inside the block out through change (a Refused -> Refused, such as
    lambda e: e.at("sheets", 2)), as a refusal raised there would be."""
    start = len(NOTES)
    try:
        yield
    finally:
        NOTES[start:] = [change(note) for note in NOTES[start:]]


def checked_at(kind, value, step):
    """kind.check(value) for the item at step (a field name or a list position) of a larger
    value: a refusal and the notes told inside are passed out with the step (as noting does, with
    no cost for the many items that tell none)."""
    mark = len(NOTES)
    try:
        kind.check(value)
    except Refused as e:
        raise e.at(step) from None
    if len(NOTES) > mark:
        NOTES[mark:] = [note.at(step) for note in NOTES[mark:]]


@contextlib.contextmanager
def unnoted():
    """Drops the notes told inside the block: checks whose value is told elsewhere as well."""
    start = len(NOTES)
    try:
        yield
    finally:
        del NOTES[start:]


def decoded_text(data, name):
    """The text of a file's bytes, which are UTF-8 (after a byte-order mark that an editor put first)."""
    try:
        return data.decode("utf-8").removeprefix("\ufeff")
    except UnicodeDecodeError as e:
        raise SourceError(f"{name}: not UTF-8 text: byte {e.start} is {data[e.start]:#04x}") from None


def decoded_json(data, name):
    """The value of a JSON file's bytes."""
    try:
        return json.loads(decoded_text(data, name))
    except json.JSONDecodeError as e:
        raise SourceError(f"{name}: not JSON: line {e.lineno} column {e.colno}: {e.msg}") from None
    except RecursionError:
        raise SourceError(f"{name}: its lists and objects hold one another too deep to read") from None


def source_text(ctx, path):
    """The text of a source file beside the manifest."""
    return decoded_text(ctx.read_source(path), path)


def source_json(ctx, path):
    """The value of a JSON source file beside the manifest."""
    return decoded_json(ctx.read_source(path), path)


def path_text(path):
    out = ""
    for step in path:
        if isinstance(step, int):
            out += f"[{step}]"
        elif re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", step):
            out += ("." if out else "") + step
        else:
            out += "[" + json.dumps(step, ensure_ascii=False) + "]"
    return out


def shown(value):
    """A value as the manifest writes it, cut short when long."""
    try:
        text = json.dumps(value, ensure_ascii=False)
    except RecursionError:  # lists or objects inside one another nearly as deep as the reader takes
        text = "[...]" if isinstance(value, list) else "{...}"
    return text if len(text) <= 40 else text[:36] + " ..."


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class Kind:
    """Checks a value; describe() says what it takes (its "what", unless it works it out), shape()
    whether the value is of its JSON type (so that Either tells the error of the alternative that
    the value was meant for)."""
    what = "a value"

    def check(self, value):
        raise NotImplementedError

    def describe(self):
        return self.what

    def shape(self, value):
        raise NotImplementedError


class Int(Kind):
    def __init__(self, lo, hi, unit=""):
        self.lo, self.hi, self.unit = lo, hi, unit

    def range(self):
        return f"{self.lo}..{self.hi}{self.unit}"

    def describe(self):
        return f"a whole number {self.range()}"

    def shape(self, value):
        return _is_number(value)

    def check(self, value):
        if not _is_number(value):
            raise Refused(f"{shown(value)} is not a number; give {self.range()}")
        if not isinstance(value, int):
            raise Refused(f"{shown(value)} is not a whole number; give {self.range()}")
        if not self.lo <= value <= self.hi:
            raise Refused(f"{shown(value)} lies outside {self.range()}")


class Num(Int):
    def describe(self):
        return f"a number {self.range()}"

    def check(self, value):
        if not _is_number(value):
            raise Refused(f"{shown(value)} is not a number; give {self.range()}")
        if not self.lo <= value <= self.hi:
            raise Refused(f"{shown(value)} lies outside {self.range()}")


class _Flag(Kind):
    def describe(self):
        return "true or false"

    def shape(self, value):
        return isinstance(value, bool) or value in (0, 1)

    def check(self, value):
        if not (isinstance(value, bool) or (isinstance(value, int) and value in (0, 1))):
            raise Refused(f"{shown(value)} is not true or false (or 1 or 0)")


class Text(Kind):
    """A string; latin1: of 8-bit characters only; max_bytes: its longest encoding; pattern: a
    regular expression the whole of it matches (what then says what it is)."""

    def __init__(self, latin1=False, max_bytes=None, what="a text", pattern=None):
        self.latin1, self.max_bytes, self.what, self.pattern = latin1, max_bytes, what, pattern

    def shape(self, value):
        return isinstance(value, str)

    def check(self, value):
        if not isinstance(value, str):
            raise Refused(f"{shown(value)} is not {self.what} (a string in quotes)")
        try:
            value.encode("utf-8")
        except UnicodeEncodeError as e:
            raise Refused(f"{shown(value)} holds the lone surrogate \\u{ord(value[e.start]):04x}, which is no "
                          f"character") from None
        if self.latin1:
            wide = [c for c in value if ord(c) > 255]
            if wide:
                raise Refused(f"{shown(value)} holds {wide[0]!r}, which is beyond the 8-bit (Latin-1) characters")
        if self.max_bytes is not None:
            size = len(value.encode("latin-1" if self.latin1 else "utf-8"))
            if size > self.max_bytes:
                raise Refused(f"{shown(value)} is {size} bytes long; give at most {self.max_bytes}")
        if self.pattern is not None and not re.fullmatch(self.pattern, value):
            raise Refused(f"{shown(value)} is not {self.what}")


class FileName(Text):
    """A file's name: a text without the NUL character, which ends a name where the system reads it."""

    def __init__(self, latin1=False, max_bytes=None, what="a file name"):
        super().__init__(latin1, max_bytes, what)

    def check(self, value):
        super().check(value)
        if "\0" in value:
            raise Refused(f"{shown(value)} holds the NUL character (\\u0000) at {value.index(chr(0))}, which no "
                          f"file name can")


class _Hex(Text):
    def __init__(self):
        super().__init__(what="hex bytes")

    def check(self, value):
        super().check(value)
        try:
            hex_bytes(value)
        except ValueError:
            raise Refused(f"{shown(value)} is not hex bytes (pairs of the digits 0-9 and a-f, spaces between "
                          f"bytes allowed)") from None


def hex_bytes(text):
    """The bytes of a HEX value."""
    return bytes.fromhex("".join(text.split()))


class OneOf(Kind):
    def __init__(self, *values):
        self.values = values

    def describe(self):
        return "one of " + ", ".join(shown(v) for v in self.values)

    def shape(self, value):
        return any(type(value) is type(v) for v in self.values)

    def check(self, value):
        if not any(type(value) is type(v) and value == v for v in self.values):
            raise Refused(f"{shown(value)} is not {self.describe()}")


class Any(Kind):
    """Any value: one that is checked later on its own (the entries of a manifest)."""

    def __init__(self, what):
        self.what = what

    def shape(self, value):
        return True

    def check(self, value):
        pass


class _Null(Kind):
    def describe(self):
        return "null"

    def shape(self, value):
        return value is None

    def check(self, value):
        if value is not None:
            raise Refused(f"{shown(value)} is not null")


class ListOf(Kind):
    """A list of items of one kind: least to most of them, or one of the counts given."""

    def __init__(self, item, least=0, most=None, counts=None, what=None):
        self.item, self.least, self.most, self.counts, self.what = item, least, most, counts, what

    def describe(self):
        return self.what or f"a list, each item {self.item.describe()}"

    def shape(self, value):
        return isinstance(value, list)

    def _size(self):
        if self.counts:
            return " or ".join(str(n) for n in self.counts)
        if self.most is None:
            return f"at least {self.least}"
        return str(self.least) if self.least == self.most else f"{self.least} to {self.most}"

    def check(self, value):
        if not isinstance(value, list):
            raise Refused(f"{shown(value)} is not {self.describe()}")
        n = len(value)
        if (n not in self.counts) if self.counts else (n < self.least or (self.most is not None and n > self.most)):
            raise Refused(f"{shown(value)} holds {n} item{'s' if n != 1 else ''}; give {self._size()}")
        for i, item in enumerate(value):
            checked_at(self.item, item, i)


class Tuple(Kind):
    """A list with a kind for each place: Tuple(("frequency", Num(...)), ("length", Num(...)))."""

    def __init__(self, *places):
        self.places = places

    def describe(self):
        return "[" + ", ".join(name for name, _ in self.places) + "]"

    def shape(self, value):
        return isinstance(value, list)

    def check(self, value):
        if not isinstance(value, list) or len(value) != len(self.places):
            raise Refused(f"{shown(value)} is not a list of {len(self.places)}: {self.describe()}")
        for i, (item, (name, kind)) in enumerate(zip(value, self.places)):
            try:
                with noting(lambda e, i=i: e.at(i)):
                    kind.check(item)
            except Refused as e:
                raise (Refused(e.what, (i,), name) if not e.path else e.at(i)) from None


class Record(Kind):
    """An object of known fields: fields {name: kind}, required the names it must have."""

    def __init__(self, fields, required=(), what="an object"):
        self.fields, self.required, self.what = fields, tuple(required), what

    def shape(self, value):
        return isinstance(value, dict)

    def check(self, value):
        check_fields(value, self.fields, self.required, self.what)


def check_fields(value, fields, required=(), what="an object"):
    """Checks an object against its fields: the required ones there, each of its kind. A field it
    does not know (a note for the reader, a misspelling) is left out and told as a warning with
    the nearest known field: a package that carries one builds as it did before fields were
    checked."""
    if not isinstance(value, dict):
        raise Refused(f"{shown(value)} is not {what} ({{...}})")
    for name in [name for name in value if name not in fields]:
        NOTES.append(Refused(unknown_field(name, fields, what)))
        del value[name]  # so that what builds from the value never meets it
    for name, item in value.items():
        checked_at(fields[name], item, name)
    for name in required:
        if name not in value:
            raise Refused(f"field '{name}' is missing")


def unknown_field(name, fields, what):
    """The warning of a field that what does not take, with the known field nearest to it."""
    told = f"unknown field '{name}' in {what} is left out"
    close = difflib.get_close_matches(name, fields, 1)
    if close:
        return f"{told}; did you mean '{close[0]}'?"
    nearest = difflib.get_close_matches(name, fields, 1, 0)
    known = ", ".join(f"'{f}'" for f in sorted(fields))
    return f"{told}; the nearest known field is '{nearest[0]}' (it takes {known})" if nearest else \
        f"{told}; it takes no fields"


class MapOf(Kind):
    """An object whose keys are data (a legend's characters, a key map's slots)."""

    def __init__(self, key, item, what="an object"):
        self.key, self.item, self.what = key, item, what

    def shape(self, value):
        return isinstance(value, dict)

    def check(self, value):
        if not isinstance(value, dict):
            raise Refused(f"{shown(value)} is not {self.what} ({{...}})")
        for key, item in value.items():
            try:
                self.key.check(key)
            except Refused as e:
                raise Refused(f"the key {e.what}") from None
            checked_at(self.item, item, key)


class NumberText(Text):
    """A key that is a number written as text ("19"), lo..hi; base 0 also takes 0x..."""

    def __init__(self, lo, hi, base=10):
        super().__init__(what=f"a number {lo}..{hi} in quotes")
        self.lo, self.hi, self.base = lo, hi, base

    def check(self, value):
        super().check(value)
        try:
            number = int(value, self.base)
        except ValueError:
            raise Refused(f"{shown(value)} is not {self.what}") from None
        if not self.lo <= number <= self.hi:
            raise Refused(f"{shown(value)} lies outside {self.lo}..{self.hi}")


class Either(Kind):
    def __init__(self, *kinds):
        self.kinds = kinds

    def describe(self):
        return ", or ".join(k.describe() for k in self.kinds)

    def shape(self, value):
        return any(k.shape(value) for k in self.kinds)

    def check(self, value):
        meant = [k for k in self.kinds if k.shape(value)]
        for kind in meant:
            start = len(NOTES)
            try:
                kind.check(value)
                return
            except Refused:
                del NOTES[start:]  # what an alternative that does not take the value noted
        if len(meant) == 1:
            meant[0].check(value)
        raise Refused(f"{shown(value)} is not {self.describe()}")


@functools.lru_cache(maxsize=1)
def types():
    """The types a manifest entry can name: the modules of pkglib that build a file."""
    return tuple(sorted(m.name for m in pkgutil.iter_modules(pkglib.__path__)
                  if hasattr(importlib.import_module("pkglib." + m.name), "build")))


def type_module(entry, default="raw"):
    kind = entry.get("type", default)
    if not isinstance(kind, str) or not re.fullmatch(r"[a-z]+", kind) or kind not in types():
        raise Refused(f"{shown(kind)} is not a type of the package tool; give one of {', '.join(types())}",
                      ("type",))
    return kind, importlib.import_module("pkglib." + kind)


def check_entry(entry, default_type="raw", member_fields=None):
    """Checks a manifest entry against its type's fields (and a container's, for a member)."""
    if not isinstance(entry, dict):
        raise Refused(f"{shown(entry)} is not an entry, an object {{\"name\": ..., \"type\": ..., ...}}")
    kind, module = type_module(entry, default_type)
    known = dict(COMMON_FIELDS)
    known.update(module.FIELDS)
    known.update(member_fields or {})
    check_fields(entry, known, getattr(module, "REQUIRED", ()), f"a '{kind}' entry")
    return kind, module


# How deep entries may hold entries (an archive in a netpackage in a record store ...), the
# manifest's own entry counted.
MAX_NESTING = 32


class Member(Kind):
    """A manifest entry built in place, of default_type unless it names its own."""
    depth = 0  # how many members the checks now running are inside

    def __init__(self, default_type, fields=None):
        self.default_type, self.fields = default_type, fields or {}

    def describe(self):
        return f"an entry ({self.default_type} unless it names its \"type\")"

    def shape(self, value):
        return isinstance(value, dict)

    def check(self, value):
        Member.depth += 1
        try:
            if Member.depth >= MAX_NESTING:
                raise Refused(f"entries hold entries more than {MAX_NESTING} deep")
            check_entry(value, self.default_type, self.fields)
        finally:
            Member.depth -= 1


FLAG = _Flag()
CHAR = Text(what="one character", pattern=r"(?s).")
HEX = _Hex()
NULL = _Null()
U8 = Int(0, 255)
S8 = Int(-128, 127)
U16 = Int(0, 0xFFFF)
S16 = Int(-0x8000, 0x7FFF)
U32 = Int(0, 0xFFFFFFFF)
S32 = Int(-0x80000000, 0x7FFFFFFF)
# A 32-bit field written as given, either way round (-1 is 0xFFFFFFFF).
ANY32 = Int(-0x80000000, 0xFFFFFFFF)
RGB = ListOf(U8, 3, 3)
TRUNCATE = Int(0, 0xFFFFFFFF, " bytes")
# A name of a file beside the manifest.
SOURCE = FileName()
# Fields every entry may have ("comment" is a note for the reader).
COMMON_FIELDS = {"name": FileName(), "type": Text(what="a type name"),
                 "comment": Either(Text(), ListOf(Text(), what="a list of texts"))}
