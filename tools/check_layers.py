#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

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


def violations(root):
    """(file, included folder) for every include that points up or sideways."""
    root = pathlib.Path(root)
    found = []
    for folder, allowed in ALLOWED.items():
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in ALLOWED and target not in allowed:
                    found.append((path.relative_to(root).as_posix(), target))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    found = violations(argv[1])
    for path, target in found:
        print(f"{path}: includes {target}/, a layer it must not reach", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
