"""A folder of small text files for the checkers' tests."""
import pathlib


def write_tree(root, files):
    """Writes each {relative name: text} under root, making the folders on the way."""
    for name, text in files.items():
        path = pathlib.Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
