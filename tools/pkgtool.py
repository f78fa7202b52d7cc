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

Before it writes a file, pkgtool refuses a package whose command scripts use the record area while
its settings give the area no bytes, or name globals beyond the ones the settings give; after, it
warns about what the scripts name with constants and the package lacks: glyphs of drawn text, a
key map for key tests, sounds, the files of a module, the tile set after a module load; and about
fonts that draw another sheet's sprites or start inside their sheet (pkglib/checks.py).

Common types (see each module for its fields):
  raw      bytes from "hex", "text" (UTF-8, or "latin1": true) or "source" (a path beside the manifest)
"""
import argparse
import importlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pkglib import checks  # noqa: E402


# Fields every entry may have ("comment" is a note for the reader); each type module lists its
# own in FIELDS.
COMMON_FIELDS = frozenset({"name", "type", "comment"})


class Context:
    def __init__(self, manifest_dir):
        self.manifest_dir = manifest_dir

    def source_path(self, relative):
        path = os.path.normpath(os.path.join(self.manifest_dir, relative))
        return path

    def read_source(self, relative):
        with open(self.source_path(relative), "rb") as f:
            return f.read()

    def manifest_members(self, relative):
        """The files of another manifest as (context, entry) pairs."""
        return load_members(self.source_path(relative))

    def build(self, entry, member_fields=()):
        """The entry's bytes. member_fields: the fields that the entry's container reads itself
        (an archive member's "compression", a record's "id")."""
        kind = entry.get("type", "raw")
        try:
            module = importlib.import_module("pkglib." + kind)
        except ModuleNotFoundError as e:
            raise SystemExit(f"pkgtool: unknown type '{kind}' for {entry.get('name', '?')}") from e
        # A misspelt field would otherwise be ignored and quietly write a default.
        known = COMMON_FIELDS | module.FIELDS | set(member_fields)
        for field in entry:
            if field not in known:
                raise SystemExit(f"pkgtool: {entry.get('name', '(a ' + kind + ' member)')}: "
                                 f"unknown field '{field}' in a '{kind}' entry")
        data = module.build(entry, self)
        if not isinstance(data, (bytes, bytearray)):
            raise SystemExit(f"pkgtool: type '{kind}' gave no bytes for {entry.get('name', '?')}")
        return bytes(data)

    def companion(self, entry, data):
        """(name, bytes) of a file that goes beside the entry's in the package, or None: the
        names of a scripts file's modules, classes and methods (pkglib/scriptnames.py)."""
        module = importlib.import_module("pkglib." + entry.get("type", "raw"))
        if not hasattr(module, "companion"):
            return None
        return module.companion(entry, data, self)


def load_members(manifest_path):
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    ctx = Context(os.path.dirname(os.path.abspath(manifest_path)))
    own = [(ctx, entry) for entry in manifest.get("files", [])]
    inherited = ctx.manifest_members(manifest["from"]) if "from" in manifest else []
    names = {entry["name"] for _, entry in own}
    return [m for m in inherited if m[1]["name"] not in names] + own


def checked_name(name):
    parts = name.split("/")
    if not name or name.startswith("/") or any(p in ("", ".", "..") for p in parts):
        raise SystemExit(f"pkgtool: bad file name '{name}'")
    return os.path.join(*parts)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("manifest")
    parser.add_argument("-o", "--output", required=True, help="the package folder to write")
    args = parser.parse_args(argv)

    try:
        members = load_members(args.manifest)
    except OSError as e:
        raise SystemExit(f"pkgtool: cannot read {e.filename}: {e.strerror}") from None
    except json.JSONDecodeError as e:
        raise SystemExit(f"pkgtool: {args.manifest}: not JSON: {e}") from None
    # What no single file shows: settings the scripts need (refused before anything is written),
    # and what would run but do nothing (warnings, after the files are written).
    facts = checks.collect(members)
    refused = checks.problems(facts)
    if refused:
        raise SystemExit("\n".join(f"pkgtool: {problem}" for problem in refused))
    os.makedirs(args.output, exist_ok=True)
    for ctx, entry in members:
        path = os.path.join(args.output, checked_name(entry["name"]))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            data = ctx.build(entry)
        except OSError as e:
            # A source file named by the entry (or a file it names) is missing or unreadable.
            raise SystemExit(f"pkgtool: {entry['name']}: cannot read {e.filename}: {e.strerror}") from None
        with open(path, "wb") as f:
            f.write(data)
        extra = ctx.companion(entry, data)
        if extra is not None:
            extra_name, extra_data = extra
            extra_path = os.path.join(args.output, checked_name(extra_name))
            os.makedirs(os.path.dirname(extra_path), exist_ok=True)
            with open(extra_path, "wb") as f:
                f.write(extra_data)
    for warning in checks.warnings(facts):
        print(f"pkgtool: warning: {warning}", file=sys.stderr)
    # The package's name, which the runtime shows in its window's title.
    with open(args.manifest, encoding="utf-8") as f:
        title = json.load(f).get("name")
    if title:
        with open(os.path.join(args.output, "_name.txt"), "w", encoding="utf-8") as f:
            f.write(title.splitlines()[0] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
