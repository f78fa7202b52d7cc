"""classfile: "allscripts1.bin" or "allscripts1.arr" assembled from an object-machine source
(tools/classasm/asm.py).

Entry fields:
  "source": the assembly source beside the manifest.
  "part": "bin" (the class file) or "arr" (the constant arrays); by default "arr" when the
          entry's name ends in ".arr".
  "truncate": keep only this many bytes of the result (damaged files for tests).
  "patch": {"OFFSET": "HEX", ...} bytes written over the result (damaged files for tests).
"""
from classasm import asm


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"source", "part", "patch", "truncate"})


def build(entry, ctx):
    source = ctx.read_source(entry["source"]).decode("utf-8")
    try:
        data, arrays = asm.assemble(source)
    except asm.AsmError as e:
        raise SystemExit(f"pkgtool: {entry.get('name', '?')}: {entry['source']}: {e}") from e
    part = entry.get("part", "arr" if entry.get("name", "").endswith(".arr") else "bin")
    out = bytearray(arrays if part == "arr" else data)
    for offset, hex_bytes in entry.get("patch", {}).items():
        patch = bytes.fromhex(hex_bytes)
        at = int(offset, 0)
        out[at:at + len(patch)] = patch
    if "truncate" in entry:
        out = out[:entry["truncate"]]
    return bytes(out)
