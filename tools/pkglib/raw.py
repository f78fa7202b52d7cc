"""raw: bytes given as "hex" (spaces allowed), "text" (UTF-8, or Latin-1 with "latin1": true)
or "source" (a file beside the manifest)."""


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"hex", "text", "latin1", "source"})


def build(entry, ctx):
    if "hex" in entry:
        return bytes.fromhex("".join(entry["hex"].split()))
    if "text" in entry:
        return entry["text"].encode("latin-1" if entry.get("latin1") else "utf-8")
    if "source" in entry:
        return ctx.read_source(entry["source"])
    return b""
