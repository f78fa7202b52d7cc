"""Every field of the examples' and the demo's manifests given wrong values, one at a time, and the
fields of the first game's JSON sources (its sheets and its sound) the same way: each variant
builds, or is refused with a message that names its entry (and the source file); nothing else
stops pkgtool (a fault of the tool would end the test with its traceback).

Every field of an object is walked, and every place of a short list (an anchor, a colour, a
note); of a longer list of values (a text's lines, a sprite's rows) the first item, and of an
object whose keys are data (a legend, a font's characters) the first two, with the first of each
other shape of value (a legend's [tile, attribute] among its tiles): the others are of their
kind. A variant runs pkgtool's stages in this process: reading and checking the manifest, the
checks across the package, and the build of the entries that the change reaches (the others
build as they stand). About 2100 variants, some ten seconds."""
import contextlib
import io
import json
import os
import re
import resource
import shutil
import tempfile
import unittest

import pkgtool
from pkglib import checks, fields

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The folders the manifests and their sources live in, copied as they stand.
FOLDERS = ("examples", "demo")
MANIFESTS = ("examples/first-game/manifest.json", "examples/first-game-vm/manifest.json", "demo/manifest.json")
# JSON sources walked the same way.
SOURCES = ("examples/first-game", ("art/font.json", "art/sprites.json", "sound/coin.json"))
DELETE = object()
# The address space the walk may use: a value that makes the tool build something huge (a font of
# 2 ** 32 glyphs) fails its variant with a MemoryError, not the machine's other work.
MEMORY_LIMIT = 4 << 30


def wrong_values(value):
    """Values of another type, and of the same type out of the usual ranges or holding a wrong
    element, for a value of the manifest."""
    if isinstance(value, bool):
        return ["A5", 300]
    if isinstance(value, (int, float)):
        return ["A5", None, -1, 300, 2 ** 32, 0.5]
    if isinstance(value, str):
        return [300, "", "\u4e2d", "a\u0000b"]
    if isinstance(value, list):
        return ["A5", [], ["A5"], [300, 300, 300, 300]]
    if isinstance(value, dict):
        return ["A5", {}, {"bogus": 1}]
    return ["A5", 300]


def _shape(value):
    return type(value).__name__, len(value) if isinstance(value, (list, dict)) else None


def _samples(items, first):
    """The first items and the first of every other shape (a legend's [tile, attribute] among its
    tiles, a text's {"text", "room"} among its lines)."""
    out, seen = [], set()
    for number, (key, child) in enumerate(items):
        if number < first or _shape(child) not in seen:
            out.append((key, child))
        seen.add(_shape(child))
    return out


def walked(value):
    """The (key, child) pairs of value that the walk visits: every field of an object, every
    object of a list of objects (entries, layouts) and every place of a short list (an anchor, a
    colour, a note); of another list the first item, and of an object whose keys are data
    (one-character or numbered keys) the first two, and each the first of its shape."""
    if isinstance(value, dict):
        items = list(value.items())
        fields_named = all(re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]+", key) for key in value)
        return items if fields_named else _samples(items, 2)
    if isinstance(value, list):
        items = list(enumerate(value))
        return items if len(value) <= 4 or all(isinstance(item, dict) for item in value) else _samples(items, 1)
    return []


def variants(value, path=()):
    """(path, replacement) for every node that the walk visits below value, DELETE for a field
    or item left out."""
    for key, child in walked(value):
        here = path + (key,)
        for wrong in wrong_values(child):
            yield here, wrong
        yield here, DELETE
        yield from variants(child, here)


def replaced(value, path, new):
    out = json.loads(json.dumps(value))
    holder = out
    for key in path[:-1]:
        holder = holder[key]
    if new is DELETE:
        del holder[path[-1]]
    else:
        holder[path[-1]] = new
    return out


def build(manifest_path, reached):
    """pkgtool over the manifest, building the entries for which reached(number, entry) holds:
    None when it builds, else the refusal."""
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            members, facts = pkgtool.read_package(manifest_path)
            for ctx, entry in members:
                if ctx.manifest_name == manifest_path and reached(ctx.numbers.get(id(entry)), entry):
                    pkgtool.entry_files(ctx, entry)
            checks.warnings(facts)
        except SystemExit as e:
            return e
    return None


class ManifestWalkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.limit = resource.getrlimit(resource.RLIMIT_AS)
        hard = cls.limit[1]
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT if hard == resource.RLIM_INFINITY
                                                else min(MEMORY_LIMIT, hard), hard))
        cls.folder = tempfile.mkdtemp()
        for name in FOLDERS:
            shutil.copytree(os.path.join(ROOT, name), os.path.join(cls.folder, name))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)
        resource.setrlimit(resource.RLIMIT_AS, cls.limit)

    def walk(self, path, manifest_path, reached, told):
        """Each variant of the JSON file at path: built through manifest_path, and told(where,
        value) the words that a refusal holds."""
        with open(path, encoding="utf-8") as f:
            original = json.load(f)
        try:
            for where, value in variants(original):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(json.dumps(replaced(original, where, value)))
                shown = "left out" if value is DELETE else json.dumps(value)
                with self.subTest(file=os.path.relpath(path, self.folder), field=fields.path_text(where), value=shown):
                    refusal = build(manifest_path, lambda number, entry: reached(where, number, entry))
                    if isinstance(refusal, fields.Refused):
                        for words in told(where, value):
                            self.assertIn(words, refusal.text())
                    elif refusal is not None:  # what the checks across the package refuse
                        self.assertRegex(str(refusal.code), r"^pkgtool: \S+:\d+: ")
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(json.dumps(original))

    def test_every_field_of_a_manifest_builds_or_is_refused_naming_its_entry(self):
        def changed(where):
            return where[1] if where[0] == "files" and len(where) > 1 else None

        def told(where, value):
            yield "manifest.json"
            # A whole entry left out shifts the others: the refusal then names a neighbour.
            if changed(where) is not None and not (len(where) == 2 and value is DELETE):
                yield f"files[{changed(where)}]"

        for name in MANIFESTS:
            path = os.path.join(self.folder, name)
            self.assertIsNone(build(path, lambda number, entry: True), name)
            self.walk(path, path, lambda where, number, entry: number == changed(where), told)

    def test_every_field_of_a_source_builds_or_is_refused_naming_the_file_and_its_entry(self):
        folder, sources = SOURCES
        manifest = os.path.join(self.folder, folder, "manifest.json")
        for source in sources:
            self.walk(os.path.join(self.folder, folder, source), manifest,
                      lambda where, number, entry: source in json.dumps(entry),
                      lambda where, value: ("manifest.json", "files[", source))


if __name__ == "__main__":
    unittest.main()
