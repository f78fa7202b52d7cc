"""The names file beside a package's scripts ("allscripts1.names" beside "allscripts1.bin"): the
source file of each command-script module, or the class and method names of a class file. The
runtime names the place of a fault and the lines of --trace with them (scene/script_names.h);
its "size" line ties it to the scripts file it was written with.
"""
import posixpath


def companion_name(entry_name):
    """The names file of a scripts entry: its name with ".names" for its extension."""
    stem, _ = posixpath.splitext(entry_name)
    return stem + ".names"


def text(scripts_name, size, rows):
    """The file's bytes: rows are (kind, number, name) with kind "module", "class" or "method"."""
    lines = [f"# the names of {scripts_name}'s scripts, for the runtime's messages (written by pkgtool)",
             f"size {size}"]
    for kind, number, name in rows:
        name = " ".join(str(name).split())
        if name:
            lines.append(f"{kind} {number} {name}")
    return ("\n".join(lines) + "\n").encode("utf-8")
