"""raw: bytes given as "hex" (spaces allowed), "text" (UTF-8, or Latin-1 with "latin1": true)
or "source" (a file beside the manifest)."""
from pkglib.fields import FLAG, HEX, SOURCE, Refused, Text, hex_bytes

LATIN1 = Text(latin1=True)
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"hex": HEX, "text": Text(), "latin1": FLAG, "source": SOURCE}


def build(entry, ctx):
    if "hex" in entry:
        return hex_bytes(entry["hex"])
    if "text" in entry:
        if entry.get("latin1"):
            try:
                LATIN1.check(entry["text"])
            except Refused as e:
                raise e.at("text") from None
            return entry["text"].encode("latin-1")
        return entry["text"].encode("utf-8")
    if "source" in entry:
        return ctx.read_source(entry["source"])
    return b""
