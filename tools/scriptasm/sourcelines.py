"""The lines of a source made of several files (a prelude, the file itself, a library), each with
the file and line number it came from, so that an error names the text that holds it."""


def numbered(text, source):
    """(file, line number, line) of each line. text is one file's text, named source, or a list
    of (file, text) pieces read one after the other."""
    pieces = [(source, text)] if isinstance(text, str) else text
    for name, piece in pieces:
        # An editor's byte-order mark at the start is no part of the first line.
        for number, line in enumerate(piece.removeprefix("\ufeff").splitlines(), 1):
            yield name, number, line
