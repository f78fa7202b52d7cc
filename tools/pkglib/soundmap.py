"""soundmap: the sound map "s.map" that lists a package's numbered sounds.

    {"name": "s.map", "type": "soundmap", "ids": [1, 0, 1], "sounds": 2}

"ids" gives the sound number of each script sound id (0..255 each, at most 255 ids); "sounds"
is how many numbered sound files ("0", "1", ...) the package holds (at most 255). The file is
the id count, one byte per id, the sound count and one byte per sound (the engine reads those
and uses none; "flags", a list, sets them, default 0).
"""


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"ids", "sounds", "flags"})


def build(entry, ctx):
    ids = entry.get("ids", [])
    sounds = entry.get("sounds", 0)
    flags = entry.get("flags", [0] * sounds)
    if len(ids) > 255 or not 0 <= sounds <= 255 or len(flags) != sounds:
        raise SystemExit("soundmap: at most 255 ids and 255 sounds, one flag a sound")
    for n in list(ids) + list(flags):
        if not 0 <= n <= 255:
            raise SystemExit("soundmap: ids and flags are bytes")
    return bytes([len(ids)] + list(ids) + [sounds] + list(flags))
