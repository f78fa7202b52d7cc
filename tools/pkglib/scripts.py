"""scripts: "allscripts1.bin" assembled from command-script sources (tools/scriptasm/asm.py).

Entry fields:
  "modules": source paths beside the manifest; module m is assembled from the m-th.
  "prelude": a source (beside the manifest) put in front of every module: shared .equ and
      .var names; it must emit no bytes of its own.
  "library": a source (beside the manifest) put after every module: subroutines that several
      modules call, each module holding its own copy.
  "header": [A, B], the two header bytes (default [0, 0]).
  "truncate": keep only this many bytes of the result (for damaged files in tests).
"""
import sys

from pkglib import scriptnames
from scriptasm import asm


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"modules", "prelude", "library", "header", "truncate"})


def sources(entry, ctx):
    """(path, text) of each module as the assembler sees it: the prelude, the module, the library."""
    out = []
    prelude = ""
    if "prelude" in entry:
        prelude = ctx.read_source(entry["prelude"]).decode("utf-8").rstrip("\n") + "\n"
    library = ""
    if "library" in entry:
        library = "\n" + ctx.read_source(entry["library"]).decode("utf-8")
    for path in entry.get("modules", []):
        out.append((path, prelude + ctx.read_source(path).decode("utf-8") + library))
    return out


def build(entry, ctx):
    try:
        data, _, warnings = asm.assemble_package(sources(entry, ctx), tuple(entry.get("header", (0, 0))))
    except asm.AsmError as e:
        raise SystemExit(f"pkgtool: {entry.get('name', '?')}:\n{e}") from e
    for w in warnings:
        print(w, file=sys.stderr)
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data


def companion(entry, data, ctx):
    """The names file of the scripts: module m's source file."""
    rows = [("module", m, path) for m, path in enumerate(entry.get("modules", []))]
    return scriptnames.companion_name(entry["name"]), scriptnames.text(entry["name"], len(data), rows)
