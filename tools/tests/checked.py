"""An entry built as pkgtool builds it: its fields checked against its type's, then built."""
import pkgtool


def checked_build(kind, entry, folder="."):
    """The entry's bytes; a refusal is a SystemExit that names the field."""
    return pkgtool.Context(folder).build(dict(entry, type=kind))
