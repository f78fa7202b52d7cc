#!/usr/bin/env python3
"""Disassembles "allscripts1.bin" (and its "allscripts1.arr") into assembler source.

    disasm.py allscripts1.bin [--arrays allscripts1.arr] [-o SOURCE]

Code is decoded linearly from each method's code offset and the start offset up to the next
such offset; switch tables are sized by their count; bytes no method reaches, or that do not
decode, are shown as data. The output reassembles byte for byte: its methods and main code say
checked=no, since a file from elsewhere may hold code whose stack only the machine can judge.
"""
import argparse
import struct
import sys

if __package__ in (None, ""):
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from classasm import table as optable
else:
    from . import table as optable

SIZES_BY_MNEMONIC = {"const_byte_array": 1, "const_short_array": 2, "const_int_array": 4}


class DisasmError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise DisasmError("the class file ends inside a section")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u(self, n):
        return int.from_bytes(self.take(n), "little")


def signed(v, nbytes):
    bits = 8 * nbytes
    return v - (1 << bits) if v >= 1 << (bits - 1) else v


def quote(data):
    out = []
    for b in data:
        if 32 <= b < 127 and b not in (ord('"'), ord("\\")):
            out.append(chr(b))
        elif b in (ord('"'), ord("\\")):
            out.append("\\" + chr(b))
        else:
            out.append(f"\\x{b:02x}")
    return '"' + "".join(out) + '"'


def parse(data):
    r = Reader(data)
    if r.take(4) != b"KBIN":
        raise DisasmError("not a class file (no KBIN)")
    f = {}
    f["reserved"] = (r.u(1), r.u(1))
    f["globals"] = r.u(4)
    f["start"] = r.u(4)
    f["pool"] = r.take(r.u(4))
    f["classes"] = [(r.u(2), r.u(2), r.u(4)) for _ in range(r.u(2))]
    f["vtables"] = [[r.u(2) for _ in range(r.u(2))] for _ in range(r.u(2))]
    f["events"] = [r.u(2) for _ in range(r.u(2))]
    f["wellknown"] = [r.u(2) for _ in range(r.u(2))]
    f["methods"] = [(r.u(4), r.u(2), r.u(1), r.u(1)) for _ in range(r.u(2))]
    f["code"] = r.take(r.u(4))
    return f


def decode(t, code, pos, end):
    """(opcode, length, raw operands) of the instruction at pos, or None when it does not
    decode inside [pos, end) or its unused jump bytes are not zero."""
    op = t.by_code.get(code[pos])
    if op is None:
        return None
    p = pos + 1
    values = []
    for o in op.operands:
        if o.kind == "switch":
            if p + 4 > end:
                return None
            n = int.from_bytes(code[p:p + 4], "little")
            p += 4
            if p + 8 * n > end:
                return None
            pairs = []
            for _ in range(n):
                v = signed(int.from_bytes(code[p:p + 4], "little"), 4)
                off = signed(int.from_bytes(code[p + 4:p + 8], "little"), 4)
                p += 8
                pairs.append((v, off, p))
            values.append(pairs)
            continue
        size = optable.KIND_SIZES[o.kind]
        if p + size > end:
            return None
        nbytes = optable.VALUE_BYTES[o.kind]
        raw = int.from_bytes(code[p:p + nbytes], "little")
        if any(code[p + nbytes:p + size]):
            return None
        v = signed(raw, nbytes) if o.kind[0] in "sjr" else raw
        p += size
        values.append((v, p))
    return op, p - pos, values


def disassemble(data, arrays=b""):
    t = optable.load()
    f = parse(data)
    code = f["code"]
    entries = sorted({m[0] for m in f["methods"] if not m[3] & 4 and m[0] < len(code)}
                     | ({f["start"]} if f["start"] < len(code) else set()))
    # Decode each region; remember instruction starts for labels.
    items = []  # (pos, ("ins", op, values) or ("bytes", data))
    starts = set()
    bounds = entries + [len(code)]
    pos = 0
    if entries and entries[0] > 0:
        items.append((0, ("bytes", code[:entries[0]])))
    for i, entry in enumerate(entries):
        pos = entry
        end = bounds[i + 1]
        while pos < end:
            d = decode(t, code, pos, end)
            if d is None:
                items.append((pos, ("bytes", code[pos:end])))
                pos = end
                break
            op, length, values = d
            items.append((pos, ("ins", op, values)))
            starts.add(pos)
            pos += length
    if not entries and code:
        items.append((0, ("bytes", code)))

    # Jump targets that land on an instruction get labels; others stay raw offsets.
    targets = set()
    array_uses = {}
    for pos, item in items:
        if item[0] != "ins":
            continue
        op, values = item[1], item[2]
        for o, v in zip(op.operands, values):
            if o.kind == "switch":
                for _, off, after in v:
                    if after + off in starts:
                        targets.add(after + off)
            elif o.kind[0] in "jr":
                if v[1] + v[0] in starts:
                    targets.add(v[1] + v[0])
        if op.mnemonic in SIZES_BY_MNEMONIC:
            array_uses.setdefault(values[0][0], SIZES_BY_MNEMONIC[op.mnemonic])

    def label(at):
        return f"L{at}"

    out = []
    out.append(f".reserved {f['reserved'][0]} {f['reserved'][1]}")
    out.append(f".globals {f['globals']}")
    start = f["start"]
    out.append(f".start {label(start) if start in starts else start} checked=no")
    if start in starts:
        targets.add(start)

    # Pool: strings while they fit, the rest as bytes.
    pool = f["pool"]
    p = 0
    while p < len(pool):
        n = pool[p]
        if p + 1 + n > len(pool):
            out.append(f".poolbytes {pool[p:].hex()}")
            break
        out.append(f".string S{p} {quote(pool[p + 1:p + 1 + n])}")
        p += 1 + n

    for k, (sup, words, reserved) in enumerate(f["classes"], 1):
        out.append(f".class C{k} : {sup} words={words} reserved={reserved}")
    for vt in f["vtables"]:
        out.append(".vtable" + "".join(f" {m}" for m in vt))
    for e, slot in enumerate(f["events"]):
        out.append(f".event {e} {slot}")
    for k, index in enumerate(f["wellknown"]):
        out.append(f".wellknown {k} {index}")
    for n, (code_value, locals_, args, flags) in enumerate(f["methods"], 1):
        if flags & 4:
            # The file as it is, whatever the native table says of the id.
            out.append(f".native M{n} id={code_value} args={args} locals={locals_} flags={flags} checked=no")
        else:
            where = label(code_value) if code_value in starts else str(code_value)
            if code_value in starts:
                targets.add(code_value)
            out.append(f".method M{n} locals={locals_} args={args} flags={flags} code={where} checked=no")

    # Constant arrays: those the code names, in file order; the rest as bytes.
    if arrays:
        out.extend(array_lines(arrays, array_uses))

    for pos, item in items:
        if pos in targets:
            out.append(f"{label(pos)}:")
        if item[0] == "bytes":
            out.append(f"    .byte {item[1].hex()}")
            continue
        op, values = item[1], item[2]
        text = []
        for o, v in zip(op.operands, values):
            if o.kind == "switch":
                text.append(", ".join(
                    f"{value} {label(after + off) if after + off in starts else off}"
                    for value, off, after in v))
            elif o.kind[0] in "jr":
                dest = v[1] + v[0]
                text.append(label(dest) if dest in starts else str(v[0]))
            elif o.what == "array" and v[0] in array_uses and arrays:
                text.append(f"A{v[0]}")
            else:
                text.append(str(v[0]))
        out.append(f"    {op.mnemonic}" + (" " + " ".join(text) if text and text[0] != "" else ""))
    return "\n".join(out) + "\n"


def read_node(arrays, pos, depth, size):
    """(value, next position) of one node, or None when it does not fit."""
    if pos + 4 > len(arrays):
        return None
    n = int.from_bytes(arrays[pos:pos + 4], "little")
    pos += 4
    if depth == 1:
        if pos + n * size > len(arrays):
            return None
        values = [signed(int.from_bytes(arrays[pos + i * size:pos + (i + 1) * size], "little"), size)
                  for i in range(n)]
        return values, pos + n * size
    values = []
    for _ in range(n):
        r = read_node(arrays, pos, depth - 1, size)
        if r is None:
            return None
        values.append(r[0])
        pos = r[1]
    return values, pos


def array_lines(arrays, uses):
    out = []
    pos = 0
    pending = bytearray()

    def flush():
        if pending:
            out.append(f".arrbytes {bytes(pending).hex()}")
            pending.clear()

    while pos < len(arrays):
        if pos in uses and pos + 4 <= len(arrays):
            depth = int.from_bytes(arrays[pos:pos + 4], "little")
            r = read_node(arrays, pos + 4, depth, uses[pos]) if 1 <= depth <= 255 else None
            # An empty list at depth 2 or more reads back as depth 1: keep such arrays as bytes.
            if r is not None and uniform_depth(r[0]) == depth:
                flush()
                out.append(f".array A{pos} size={uses[pos]} {r[0]!r}")
                pos = r[1]
                continue
        pending.append(arrays[pos])
        pos += 1
    flush()
    return out


def uniform_depth(value):
    """The nesting depth as the assembler counts it, or None when the lists differ in depth."""
    if not isinstance(value, list):
        return 0
    depths = {uniform_depth(v) for v in value}
    if None in depths or len(depths) > 1:
        return None
    return 1 + (depths.pop() if depths else 0)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Disassembles an object-machine class file.")
    parser.add_argument("classfile")
    parser.add_argument("--arrays")
    parser.add_argument("-o", "--output")
    args = parser.parse_args(argv)
    with open(args.classfile, "rb") as f:
        data = f.read()
    arrays = b""
    if args.arrays:
        with open(args.arrays, "rb") as f:
            arrays = f.read()
    try:
        text = disassemble(data, arrays)
    except DisasmError as e:
        print(f"{args.classfile}: {e}", file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
