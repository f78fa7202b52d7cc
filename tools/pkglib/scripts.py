"""scripts: "allscripts1.bin" assembled from command-script sources (tools/scriptasm/asm.py).

Entry fields:
  "modules": source paths beside the manifest; module m is assembled from the m-th.
  "prelude": a source (beside the manifest) put in front of every module: shared .equ and
      .var names; it must emit no bytes of its own.
  "library": a source (beside the manifest) put after every module: subroutines that several
      modules call, each module holding its own copy.
  "header": [A, B], the two header bytes, -128..127 each (default [0, 0]).
  "truncate": keep only this many bytes of the result (for damaged files in tests).
"""
import sys

from pkglib import scriptnames
from pkglib.fields import S8, SOURCE, TRUNCATE, ListOf, Refused, Tuple, source_text
from scriptasm import asm, modfile

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"modules": ListOf(SOURCE), "prelude": SOURCE, "library": SOURCE,
          "header": Tuple(("A", S8), ("B", S8)), "truncate": TRUNCATE}


def pieces(entry, ctx):
    """(path, [(file, text), ...]) of each module: the prelude, the module and the library, each
    under its own file name, so that the assembler tells the place of an error in the file that
    holds it."""
    def read(path):
        return path, source_text(ctx, path)

    prelude = [read(entry["prelude"])] if "prelude" in entry else []
    library = [read(entry["library"])] if "library" in entry else []
    return [(path, prelude + [read(path)] + library) for path in entry.get("modules", [])]


def build(entry, ctx):
    try:
        data, _, warnings = asm.assemble_package(pieces(entry, ctx), tuple(entry.get("header", (0, 0))))
    except asm.AsmError as e:
        # The place on a line of its own, as the assembler's errors stand.
        raise Refused(f"\n{e}") from None
    except modfile.ModuleFileError as e:
        raise Refused(str(e)) from None
    for w in warnings:
        print(w, file=sys.stderr)
    if "truncate" in entry:
        data = data[:entry["truncate"]]
    return data


def line_rows(entry, ctx):
    """The line table of the names file: "source S FILE" for each file that holds code, and
    "line M PC S LINE" for each statement with bytes, from which on module m's code is that line
    of that file (a library's lines name the library), so that a run-time place is a file and
    line."""
    sources, rows = {}, []
    for m, (path, text) in enumerate(pieces(entry, ctx)):
        for address, file, line in asm.assemble(text, path).lines:
            if file not in sources:
                sources[file] = len(sources)
                rows.append(("source", sources[file], file))
            rows.append(("line", m, f"{address} {sources[file]} {line}"))
    return rows


def companion(entry, data, ctx):
    """The names file of the scripts: module m's source file and the line table."""
    rows = [("module", m, path) for m, path in enumerate(entry.get("modules", []))]
    rows += line_rows(entry, ctx)
    return scriptnames.companion_name(entry["name"]), scriptnames.text(entry["name"], len(data), rows)
