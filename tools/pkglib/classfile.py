"""classfile: "allscripts1.bin" or "allscripts1.arr" assembled from an object-machine source
(tools/classasm/asm.py).

Entry fields:
  "source": the assembly source beside the manifest.
  "prelude": a source (beside the manifest) read in front of it: shared names and natives.
  "part": "bin" (the class file) or "arr" (the constant arrays); by default "arr" when the
          entry's name ends in ".arr".
  "truncate": keep only this many bytes of the result (damaged files for tests).
  "patch": {"OFFSET": "HEX", ...} bytes written over the result (damaged files for tests).
"""
import functools
import sys

from classasm import asm
from pkglib import scriptnames
from pkglib.fields import HEX, SOURCE, TRUNCATE, MapOf, NumberText, OneOf, Refused, hex_bytes, source_text

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"source": SOURCE, "prelude": SOURCE, "part": OneOf("bin", "arr"),
          "patch": MapOf(NumberText(0, 0xFFFFFFFF, base=0), HEX, what='an object of patches {"OFFSET": "HEX"}'),
          "truncate": TRUNCATE}
REQUIRED = ("source",)


def assembled(entry, ctx):
    """(class file, constant arrays, {class number: name}, {method number: name})."""
    paths = ([entry["prelude"]] if "prelude" in entry else []) + [entry["source"]]
    pieces = tuple((path, source_text(ctx, path)) for path in paths)
    try:
        return _assemble(pieces, entry["source"])
    except asm.AsmError as e:
        # The place on a line of its own, as the command-script assembler's errors stand.
        raise Refused(f"\n{e}") from None


# The class file, its constant arrays and its names file come from one assembly of the source,
# which tells its notes once.
@functools.lru_cache(maxsize=8)
def _assemble(pieces, path):
    data, arrays, classes, methods, notes = asm.assemble_with_names(list(pieces), path)
    for note in notes:
        print(note, file=sys.stderr)
    return data, arrays, classes, methods


def part_of(entry):
    return entry.get("part", "arr" if entry.get("name", "").endswith(".arr") else "bin")


def build(entry, ctx):
    data, arrays, _, _ = assembled(entry, ctx)
    part = part_of(entry)
    out = bytearray(arrays if part == "arr" else data)
    for offset, text in entry.get("patch", {}).items():
        patch = hex_bytes(text)
        at = int(offset, 0)
        out[at:at + len(patch)] = patch
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)


def companion(entry, data, ctx):
    """The names file of a class file: its classes and methods by number."""
    if part_of(entry) != "bin":
        return None
    _, _, classes, methods = assembled(entry, ctx)
    rows = [("class", n, name) for n, name in sorted(classes.items())]
    rows += [("method", n, name) for n, name in sorted(methods.items())]
    return scriptnames.companion_name(entry["name"]), scriptnames.text(entry["name"], len(data), rows)
