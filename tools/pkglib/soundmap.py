"""soundmap: the sound map "s.map" that lists a package's numbered sounds.

    {"name": "s.map", "type": "soundmap", "ids": [1, 0, 1], "sounds": 2}

"ids" gives the sound number of each script sound id (0..255 each, at most 255 ids); "sounds"
is how many numbered sound files ("0", "1", ...) the package holds (at most 255). The file is
the id count, one byte per id, the sound count and one byte per sound (the engine reads those
and uses none; "flags", a list, sets them, default 0).
"""
from pkglib.fields import U8, Int, ListOf, Refused

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"ids": ListOf(U8, 0, 255), "sounds": Int(0, 255), "flags": ListOf(U8, 0, 255)}


def build(entry, ctx):
    ids = entry.get("ids", [])
    sounds = entry.get("sounds", 0)
    flags = entry.get("flags", [0] * sounds)
    if len(flags) != sounds:
        raise Refused(f"{len(flags)} flags for {sounds} sounds: give one a sound", ("flags",))
    return bytes([len(ids)] + list(ids) + [sounds] + list(flags))
