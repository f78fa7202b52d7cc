#!/usr/bin/env python3
"""Builds a Corvello package folder from a readable manifest.

    pkgtool.py MANIFEST.json -o OUTDIR

The manifest is JSON: {"name": "Star Hop", "files": [ENTRY, ...]}; the optional "name" is the
package's name, written to OUTDIR/_name.txt for the window's title. Optionally with "from": another manifest (relative
to this one) whose files come first, built beside it, unless this one has a file of that name. Every entry has a "name" (the file written into
OUTDIR, lower-case, '/' for sub-folders) and a "type"; the type names a module of tools/pkglib
whose build(entry, ctx) returns the file's bytes. Types that hold other files (an archive, a
record store) build their members through ctx.build(member). A scripts or class file named in the
manifest itself gets a names file beside it ("allscripts1.names": its modules' source files, its
classes and methods), with which the runtime names where a fault happened.

Every entry's fields are declared by its type module (FIELDS: what each takes, pkglib/fields.py),
and every field of every entry is checked before anything is built: a field the type does not
know is left out with one warning naming the nearest known one, and a value of the wrong type,
outside its range or not one of its choices, is refused with the manifest, the entry and the
field's path ("pkgtool: manifest.json: synth '0' (files[12]):
field 'notes[2][0]' (frequency): "A5" is not a number; give 0..20000 Hz"). A source that an entry
names (a text map, a sprite sheet, a sound's notes, assembly) is read and checked when the entry
is built, and one that cannot be read or is not what the entry takes is refused naming the entry
and the file.

Two entries of one manifest that write one file are refused, naming both, and so is a NUL in any
file name. Before it writes a file, pkgtool refuses a package whose command scripts use the record
area while its settings give the area no bytes, or name globals or locals beyond the ones the
settings give; after, it
warns about what the scripts name with constants and the package lacks: glyphs of drawn text, a
key map for key tests, sounds, the files of a module, the tile set after a module load; and about
fonts that draw another sheet's sprites or start inside their sheet; and notes once which of these
warnings it left out since a netpackage download may bring the files (pkglib/checks.py).

Common types (see each module for its fields):
  raw      bytes from "hex", "text" (UTF-8, or "latin1": true) or "source" (a path beside the manifest)
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pkglib import checks, fields  # noqa: E402

# How deep entries may hold entries (an archive in a netpackage in a record store ...); deeper
# than the checks of a manifest let through is a "from" that names the manifest holding it.
MAX_NESTING = fields.MAX_NESTING


class InternalError(Exception):
    """A fault of pkgtool itself that an entry met: every value the manifest or a source can give
    is checked, so this is a bug to report (its traceback is kept)."""


class Context:
    # How deep the builds now running hold one another, across manifests.
    depth = 0

    def __init__(self, manifest_dir, manifest_name="manifest.json"):
        self.manifest_dir = manifest_dir
        self.manifest_name = manifest_name
        self.numbers = {}  # id(entry) -> its place in the manifest's "files"

    def place(self, entry, number=None):
        """Where an entry stands, for messages: manifest.json: synth '0' (files[12])."""
        number = self.numbers.get(id(entry)) if number is None else number
        files = f"files[{number}]" if number is not None else "a member"
        if not isinstance(entry, dict):
            return f"{self.manifest_name}: {files}"
        kind, name = entry.get("type", "raw"), entry.get("name")
        kind = kind if isinstance(kind, str) else "entry"
        named = f" '{json.dumps(name, ensure_ascii=False)[1:-1]}'" if isinstance(name, str) else ""  # controls escaped
        return f"{self.manifest_name}: {kind}{named} ({files})"

    def source_path(self, relative):
        path = os.path.normpath(os.path.join(self.manifest_dir, relative))
        return path

    def read_source(self, relative):
        """The bytes of a file beside the manifest; an OSError names it as the manifest does."""
        try:
            with open(self.source_path(relative), "rb") as f:
                return f.read()
        except OSError as e:
            raise OSError(e.errno, e.strerror, relative) from None

    def manifest_members(self, relative):
        """The files of another manifest as (context, entry) pairs."""
        return load_members(self.source_path(relative), os.path.join(os.path.dirname(self.manifest_name), relative))

    def build(self, entry, member_fields=None, at=()):
        """The entry's bytes. member_fields: the fields that the entry's container reads itself
        (an archive member's "compression", a record's "id"), as {name: kind}; at: the path of a
        member inside its container's entry ("entries", 2), by which a refusal names it."""
        Context.depth += 1
        try:
            if Context.depth > MAX_NESTING:
                raise fields.Refused(f"entries hold entries more than {MAX_NESTING} deep: does a \"from\" name "
                                     f"the manifest that holds it?")
            # A value of the wrong kind would stop the build half-way; a field the type does not
            # know is told (a misspelling would quietly write a default) and left out.
            try:
                with fields.noting(lambda e: e.at(*at) if at else e.within(self.place(entry))):
                    _, module = fields.check_entry(entry, "raw", member_fields)
                    data = module.build(entry, self)
            except OSError as e:
                raise fields.Refused(f"cannot read {e.filename}: {e.strerror}") from None
            except fields.SourceError as e:
                raise fields.Refused(str(e)) from None
        except fields.Refused as e:
            raise (e.at(*at) if at else e.within(self.place(entry))) from None
        except (SystemExit, InternalError):
            raise
        except Exception as e:
            # A fault of the tool, not of the manifest: said as one, with the entry and the traceback.
            raise InternalError(f"internal error of pkgtool while building {self.place(entry)}") from e
        finally:
            Context.depth -= 1
        if not isinstance(data, (bytes, bytearray)):
            raise InternalError(f"internal error of pkgtool: {self.place(entry)} gave no bytes")
        return bytes(data)

    def companion(self, entry, data):
        """(name, bytes) of a file that goes beside the entry's in the package, or None: the
        names of a scripts file's modules, classes and methods (pkglib/scriptnames.py)."""
        _, module = fields.type_module(entry)
        if not hasattr(module, "companion"):
            return None
        try:
            return module.companion(entry, data, self)
        except fields.Refused as e:
            raise e.within(self.place(entry)) from None


# The manifest's own fields; the entries of "files" are checked one by one, each against its type's.
MANIFEST_FIELDS = {"name": fields.Text(what="the package's name"), "files": fields.ListOf(fields.Any("entries")),
                   "from": fields.SOURCE, "comment": fields.COMMON_FIELDS["comment"]}


def read_manifest(path, shown_as):
    """The manifest's object, with its own fields checked."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise fields.Refused(f"cannot read {shown_as}: {e.strerror}") from None
    try:
        manifest = fields.decoded_json(data, shown_as)
    except fields.SourceError as e:
        raise fields.Refused(str(e)) from None
    try:
        with fields.noting(lambda e: e.within(shown_as)):
            fields.check_fields(manifest, MANIFEST_FIELDS, what="a manifest")
    except fields.Refused as e:
        raise e.within(shown_as) from None
    return manifest


def load_members(manifest_path, shown_as=None, chain=()):
    shown_as = shown_as or manifest_path
    real = os.path.realpath(manifest_path)
    if real in chain:
        raise fields.Refused(f"{shown_as}: \"from\" comes back to this manifest")
    manifest = read_manifest(manifest_path, shown_as)
    ctx = Context(os.path.dirname(os.path.abspath(manifest_path)), shown_as)
    own = []
    for number, entry in enumerate(manifest.get("files", [])):
        ctx.numbers[id(entry)] = number
        try:
            with fields.noting(lambda e: e.within(ctx.place(entry, number))):
                fields.check_entry(entry)
            if "name" not in entry:
                raise fields.Refused("field 'name' is missing: every entry names the file it writes")
            checked_name(entry["name"])
        except fields.Refused as e:
            raise e.within(ctx.place(entry, number)) from None
        own.append((ctx, entry))
    first = {}
    for number, (_, entry) in enumerate(own):
        path = checked_name(entry["name"])
        if path in first:
            other = ctx.place(first[path])[len(ctx.manifest_name) + 2:]
            raise fields.Refused(f"{ctx.place(entry, number)}: field 'name': {other} writes the file "
                                 f"'{entry['name']}' too, and this entry would replace it; give each entry its own name")
        first[path] = entry
    inherited = []
    if "from" in manifest:
        inherited = load_members(ctx.source_path(manifest["from"]),
                                 os.path.join(os.path.dirname(shown_as), manifest["from"]), chain + (real,))
    names = {entry["name"] for _, entry in own}
    return [m for m in inherited if m[1]["name"] not in names] + own


def checked_name(name):
    parts = name.split("/")
    if not name or name.startswith("/") or any(p in ("", ".", "..") for p in parts):
        raise fields.Refused(f"'{name}' is not a file name inside the package folder (lower-case parts "
                             f"joined by '/', no '.' or '..')", ("name",))
    return os.path.join(*parts)


def write(path, data=None):
    """Writes a file of the package (or, without data, makes its folder)."""
    try:
        os.makedirs(os.path.dirname(path) if data is not None else path, exist_ok=True)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
    except OSError as e:
        raise fields.Refused(f"cannot write {e.filename or path}: {e.strerror}") from None


# The texts of the unknown fields told in this build: one warning each, however many checks meet it.
TOLD = set()


def tell_notes():
    """Prints the warnings of the unknown fields that the checks so far have met, each once."""
    for note in fields.NOTES:
        text = note.text()
        key = note.key or text
        if key not in TOLD:
            TOLD.add(key)
            print(f"pkgtool: warning: {text}", file=sys.stderr)
    del fields.NOTES[:]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("manifest")
    parser.add_argument("-o", "--output", required=True, help="the package folder to write")
    args = parser.parse_args(argv)
    try:
        return build_package(args.manifest, args.output)
    except fields.Refused as e:
        tell_notes()  # an unknown field may be the misspelling behind the refusal
        raise SystemExit(f"pkgtool: {e.text()}") from None


def read_package(manifest):
    """The manifest's (context, entry) pairs, every field of every entry checked, and the facts of
    the checks across the package's files. What no single file shows: settings the scripts need
    (refused here, before anything is written), and what would run but do nothing (the warnings
    of the facts, told after the files are written)."""
    members = load_members(manifest)
    facts = checks.collect(members)
    refused = checks.problems(facts)
    if refused:
        tell_notes()
        raise SystemExit("\n".join(f"pkgtool: {problem}" for problem in refused))
    return members, facts


def entry_files(ctx, entry):
    """(path in the package, bytes) of the file an entry makes, and of the names file that a
    scripts entry puts beside it."""
    data = ctx.build(entry)
    files = [(checked_name(entry["name"]), data)]
    extra = ctx.companion(entry, data)
    if extra is not None:
        files.append((checked_name(extra[0]), extra[1]))
    return files


def build_package(manifest, output):
    del fields.NOTES[:]
    TOLD.clear()
    members, facts = read_package(manifest)
    tell_notes()
    write(output)
    for ctx, entry in members:
        for path, data in entry_files(ctx, entry):
            write(os.path.join(output, path), data)
        tell_notes()
    for warning in checks.warnings(facts):
        print(f"pkgtool: warning: {warning}", file=sys.stderr)
    for note in checks.notes(facts):
        print(f"pkgtool: note: {note}", file=sys.stderr)
    # The package's name, which the runtime shows in its window's title.
    title = read_manifest(manifest, manifest).get("name")
    if title:
        write(os.path.join(output, "_name.txt"), (title.splitlines()[0] + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
