#!/usr/bin/env python3
"""Fails when a relative link of the documentation names a file that does not exist, or an anchor
that no heading of its page makes.

    check_links.py ROOT [FILE.md ...]

Without files it checks the pages a reader follows: README.md, docs/*.md, bench/README.md, the
examples' README files and tests/README*. A link is `[text](target)`, `![alt](target)` or a
reference definition `[name]: target`; links inside code blocks and code spans are text, not
links. Targets with a scheme (https:, mailto:) are not checked. An anchor (`page.md#part`, or
`#part` on the same page) must be the slug that GitHub gives one of the page's headings:
lower case, punctuation other than `-` and `_` dropped, each space a `-`, and a repeated slug
numbered `-1`, `-2`, ...
"""

import pathlib
import re
import sys

PAGES = ["README.md", "docs/*.md", "bench/README.md", "examples/**/README*.md", "tests/README*"]

FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+[\"'(][^)]*)?\)")
DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def pages(root):
    root = pathlib.Path(root)
    found = []
    for pattern in PAGES:
        found += sorted(p for p in root.glob(pattern) if p.is_file())
    return list(dict.fromkeys(found))


def slug(heading):
    """The anchor GitHub makes of a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"<[^>]+>", "", text)
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in "-_ ")
    return text.replace(" ", "-")


def scan(path):
    """The page's anchors and its links, each link as (line number, target)."""
    anchors, links, counts = set(), [], {}
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            n = counts.get(base, 0)
            counts[base] = n + 1
            anchors.add(base if n == 0 else f"{base}-{n}")
        text = CODE_SPAN.sub("", line)
        definition = DEFINITION.match(text)
        if definition:
            links.append((number, definition.group(1)))
        for match in INLINE.finditer(text):
            links.append((number, match.group(1)))
    return anchors, links


def broken(root, files=None):
    """Every bad link of the files (default: the pages), as 'file:line: why'."""
    root = pathlib.Path(root).resolve()
    files = [pathlib.Path(f).resolve() for f in files] if files else pages(root)
    scanned = {}

    def scanned_page(path):
        if path not in scanned:
            scanned[path] = scan(path)
        return scanned[path]

    problems = []
    for page in files:
        _, links = scanned_page(page)
        shown = page.relative_to(root) if page.is_relative_to(root) else page
        for number, target in links:
            if not target or SCHEME.match(target):
                continue
            name, _, anchor = target.partition("#")
            where = (page.parent / name).resolve() if name else page
            if not where.exists():
                problems.append(f"{shown}:{number}: {target}: no such file")
            elif anchor and where.suffix == ".md" and where.is_file() and anchor not in scanned_page(where)[0]:
                problems.append(f"{shown}:{number}: {target}: no heading makes the anchor #{anchor}")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    problems = broken(argv[1], argv[2:])
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
