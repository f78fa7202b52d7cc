import tempfile
import unittest

import check_links
from tests.file_tree import write_tree

GUIDE = """# The guide

## Running a package
## The log: `--verbose` and `--trace`
## Caps: what a package may take
## Sound
## Sound
### `.field` and words=N (the class's size)
"""


class LinkCheck(unittest.TestCase):
    def check(self, readme, files=None):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"README.md": readme, "docs/guide.md": GUIDE, "docs/notes.txt": "",
                              "examples/game/main.asm": "", **(files or {})})
            return check_links.broken(root)

    def test_links(self):
        cases = [
            ("a file", "[guide](docs/guide.md)", []),
            ("a folder", "[game](examples/game)", []),
            ("a heading's anchor", "[run](docs/guide.md#running-a-package)", []),
            ("code and punctuation in the heading", "[log](docs/guide.md#the-log---verbose-and---trace)", []),
            ("a colon dropped", "[caps](docs/guide.md#caps-what-a-package-may-take)", []),
            ("a repeated heading is numbered", "[again](docs/guide.md#sound-1)", []),
            ("dots, equals and brackets dropped", "[f](docs/guide.md#field-and-wordsn-the-classs-size)", []),
            ("an anchor on the same page", "# Top\n[up](#top)", []),
            ("a picture", "![shot](docs/guide.md)", []),
            ("a title after the target", '[guide](docs/guide.md "the guide")', []),
            ("web and mail are not followed", "[w](https://example.org/x.md#y) [m](mailto:a@b)", []),
            ("an anchor into a file that is not a page", "[n](docs/notes.txt#L3)", []),
            ("links in a code block are text", "```\n[gone](docs/gone.md)\n```", []),
            ("links in a code span are text", "`[gone](docs/gone.md)`", []),
            ("a missing file", "text\n[gone](docs/gone.md)", ["README.md:2: docs/gone.md: no such file"]),
            ("a missing picture", "![p](docs/p.png)", ["README.md:1: docs/p.png: no such file"]),
            ("an anchor no heading makes", "[r](docs/guide.md#running)",
             ["README.md:1: docs/guide.md#running: no heading makes the anchor #running"]),
            ("a third repeat that is not there", "[s](docs/guide.md#sound-2)",
             ["README.md:1: docs/guide.md#sound-2: no heading makes the anchor #sound-2"]),
            ("a missing anchor on the same page", "# Top\n[x](#bottom)",
             ["README.md:2: #bottom: no heading makes the anchor #bottom"]),
            ("a reference definition", "[guide][g]\n\n[g]: docs/guid.md", ["README.md:3: docs/guid.md: no such file"]),
            ("both on one line", "[a](docs/a.md) and [b](docs/guide.md#b)",
             ["README.md:1: docs/a.md: no such file", "README.md:1: docs/guide.md#b: no heading makes the anchor #b"]),
        ]
        for label, readme, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.check(readme), expected)

    def test_every_page_is_checked(self):
        # A page links relative to its own folder; each of the reader's pages is looked at.
        files = {
            "docs/other.md": "[back](../README.md#nowhere)\n[guide](guide.md#sound)",
            "bench/README.md": "[run](../docs/guide.md#running-a-package) [x](../docs/x.md)",
            "examples/game/README.md": "[src](main.asm) [top](../../README.md)",
            "tests/README.md": "[gone](missing/)",
        }
        self.assertEqual(self.check("# Front", files), [
            "docs/other.md:1: ../README.md#nowhere: no heading makes the anchor #nowhere",
            "bench/README.md:1: ../docs/x.md: no such file",
            "tests/README.md:1: missing/: no such file",
        ])

    def test_slugs(self):
        cases = [
            ("Running a package", "running-a-package"),
            ("Scripted input (`--input FILE`)", "scripted-input---input-file"),
            ("What differs: a *class* [file](x.md)", "what-differs-a-class-file"),
            ("Set-up on a fresh Debian machine", "set-up-on-a-fresh-debian-machine"),
            ("snake_case stays", "snake_case-stays"),
        ]
        for heading, expected in cases:
            with self.subTest(heading):
                self.assertEqual(check_links.slug(heading), expected)


if __name__ == "__main__":
    unittest.main()
