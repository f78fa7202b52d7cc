#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or names a class of such a
layer: a forward declaration of it, or a pointer or reference to it.

    check_layers.py ROOT

Layers, lowest first: host/; core/; graphics/, audio/, net/; scene/; script/, vm/; platform/;
app/. A folder may include its own headers and those of the layers below it; folders on one
level (graphics and audio, script and vm) do not include each other. An upward call goes
through an interface that the lower layer declares and the upper one implements.
"""

import pathlib
import re
import sys

ALLOWED = {
    "host": {"host"},
    "core": {"core", "host"},
    "graphics": {"graphics", "core", "host"},
    "audio": {"audio", "core", "host"},
    "net": {"net", "core", "host"},
    "scene": {"scene", "graphics", "audio", "net", "core", "host"},
    "script": {"script", "scene", "graphics", "audio", "net", "core", "host"},
    "vm": {"vm", "scene", "graphics", "audio", "net", "core", "host"},
    "platform": {"platform", "script", "vm", "scene", "graphics", "audio", "net", "core", "host"},
    "app": {"app", "platform", "script", "vm", "scene", "graphics", "audio", "net", "core", "host"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.MULTILINE)
# A class or struct defined at namespace level of a header (nested classes are indented).
DEFINITION = re.compile(r"^(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{",
                        re.MULTILINE)
DECLARED = re.compile(r"\b(?:class|struct)\s+(\w+)")
FORWARD = re.compile(r"^\s*(?:class|struct)\s+(\w+)\s*;", re.MULTILINE)
POINTER = re.compile(r"\b(\w+)\s*(?:const\s*)?[*&]")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)


def sources(root):
    """(folder, path, text) for every source file of a layer folder."""
    for folder in ALLOWED:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield folder, path, path.read_text(encoding="utf-8", errors="replace")


def class_layers(files):
    """Class name -> the one layer whose headers define it; names defined in several are left out."""
    homes = {}
    for folder, path, text in files:
        if path.suffix == ".h":
            for match in DEFINITION.finditer(COMMENT_OR_TEXT.sub(" ", text)):
                homes.setdefault(match.group(1), set()).add(folder)
    return {name: folders.pop() for name, folders in homes.items() if len(folders) == 1}


def violations(root):
    """(file, folder) for every include that points up or sideways, and for every class of such a
    folder that a file declares or takes a pointer or reference to."""
    root = pathlib.Path(root)
    files = list(sources(root))
    homes = class_layers(files)
    found = []
    for folder, path, text in files:
        allowed = ALLOWED[folder]
        name = path.relative_to(root).as_posix()
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if target in ALLOWED and target not in allowed:
                found.append((name, target))
        code = COMMENT_OR_TEXT.sub(" ", text)
        # A file's own classes (nested ones too) shadow a same-named class elsewhere.
        own = {m.group(1) for m in DECLARED.finditer(code)} - {m.group(1) for m in FORWARD.finditer(code)}
        named = set()
        for pattern in (FORWARD, POINTER):
            for match in pattern.finditer(code):
                cls = match.group(1)
                home = homes.get(cls)
                if home and home not in allowed and cls not in own:
                    named.add((cls, home))
        found.extend((name, home) for _, home in sorted(named))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    found = violations(argv[1])
    for path, target in found:
        print(f"{path}: reaches {target}/, a layer it must not reach", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
