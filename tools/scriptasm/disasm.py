#!/usr/bin/env python3
"""Disassembles "allscripts1.bin" into sources that the assembler turns back into the same bytes.

    disasm.py allscripts1.bin [--map MAP.json] [-o OUTDIR]

With the assembler's map, only its code ranges are decoded (linearly) and its labels are kept;
without one, each module is decoded as code from its start. Bytes that do not decode (a command
running past its range, encodings the source syntax cannot express) are shown as .byte data, and
so is the table of a switch_range or switch_match whose size depends on variables: from its end to
the next label. Writes module_<m>.asm files into OUTDIR, or prints them.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from scriptasm import asm, fontcodes, modfile, table  # noqa: E402


class Undecodable(Exception):
    pass


def string_literal(data):
    out = '"'
    for b in data:
        if b == 0x22:
            out += '\\"'
        elif b == 0x5C:
            out += "\\\\"
        elif 0x20 <= b < 0x7F:
            out += chr(b)
        else:
            out += f"\\x{b:02x}"
    return out + '"'


def signed(value, bits):
    return value - (1 << bits) if value & (1 << (bits - 1)) else value


class Decoder:
    def __init__(self, code, labels, ranges, generic=False):
        self.table = table.load()
        self.generic = generic
        self.code = code
        self.labels = dict(labels)
        self.ranges = ranges
        self.names = {}

    def label_at(self, address):
        return self.names.get(address)

    def target(self, address):
        name = self.names.get(address)
        return name if name is not None else str(address)

    def decode(self, pc, end):
        """(size, text, targets, stop_at_label) of the instruction at pc, or raises Undecodable."""
        code = self.code
        t = self.table

        def byte(at):
            if at >= end:
                raise Undecodable()
            return code[at]

        start = pc
        first = byte(pc)
        pc += 1
        mode, c = first >> 6, first & 0x3F
        mask = {0: 0, 1: -1, 3: 3}.get(mode)
        if mode == 2:
            mask = byte(pc)
            pc += 1
        mux = sub = None
        if c == table.ESCAPE:
            e = byte(pc)
            pc += 1
            if e in t.muxes:
                mux = t.muxes[e]
                sub = byte(pc)
                pc += 1
                row = mux.subs.get(sub)
            else:
                row = t.esc[e]
        else:
            row = t.main[c]
        if self.generic:
            mnemonic = row.generic if row else f"{mux.generic}.{sub}"
        else:
            mnemonic = row.mnemonic if row else f"{mux.mnemonic}.{sub}"
        operands = row.operands if row else []
        flags = row.flags if row else set()
        parts, targets, reader_flags = [], [], []
        whole = None
        reader_index = 0
        header_var = {}
        for index, op in enumerate(operands):
            k = op.kind
            if k == "str":
                zero = code.find(b"\0", pc, end)
                if zero < 0:
                    raise Undecodable()
                parts.append(string_literal(code[pc:zero]))
                pc = zero + 1
                continue
            size = op.size
            if pc + size > end:
                raise Undecodable()
            raw = int.from_bytes(code[pc:pc + size], "little")
            here = pc
            pc += size
            if op.reader:
                is_var = bool(table.mask_bit(mask, reader_index))
                reader_index += 1
                reader_flags.append(is_var)
                header_var[index] = is_var
                if is_var:
                    parts.append(asm.var_name(raw) if raw < 256 else f"${raw:#x}")
                else:
                    v = raw if k == "b8" else signed(raw, size * 8)
                    if k == "o24":
                        targets.append(v)
                        parts.append(("T", v))
                    else:
                        parts.append(str(v))
                    header_var[index] = v
            elif k == "var":
                parts.append(asm.var_name(raw))
            elif k == "s8":
                if "mask" in flags and mask != 0:
                    whole = True
                    parts.append(asm.var_name(raw))
                else:
                    if "mask" in flags:
                        whole = False
                    parts.append(str(signed(raw, 8)))
            elif k == "u8":
                parts.append(str(raw))
            elif k == "rel8":
                dest = here + signed(raw, 8)
                targets.append(dest)
                parts.append(("T", dest))
            elif k == "jmp8":
                dest = here - raw if mask != 0 else here + raw
                # As the assembler sees it: backward only when the target lies before the offset.
                whole = mask != 0 and raw != 0
                targets.append(dest)
                parts.append(("T", dest))
            elif k == "rel16":
                dest = here + signed(raw, 16)
                targets.append(dest)
                parts.append(("T", dest))
            elif k == "ref32":
                dest = here + 3 + signed(raw, 32)
                targets.append(dest)
                parts.append(("T", dest))
        stop = False
        if "range" in flags:
            low, high = header_var.get(1), header_var.get(2)
            entry_var = bool(table.mask_bit(mask, reader_index))
            if isinstance(low, bool) or isinstance(high, bool):
                stop = True
                reader_flags.append(False)
            else:
                count = max(high - low + 2, 1)
                base = pc
                if pc + 2 * count > end:
                    raise Undecodable()
                reader_flags.append(entry_var)
                for i in range(count):
                    raw = int.from_bytes(code[pc:pc + 2], "little")
                    pc += 2
                    if entry_var:
                        parts.append(asm.var_name(raw) if raw < 256 else f"${raw:#x}")
                    else:
                        dest = base + signed(raw, 16)
                        targets.append(dest)
                        parts.append(("T", dest))
                if high - low + 2 < 1:
                    raise Undecodable()
        if "match" in flags:
            count = header_var.get(1)
            reader_flags.append(False)
            if isinstance(count, bool):
                stop = True
            else:
                if count > 0 and table.mask_bit(mask, 2):
                    raise Undecodable()
                base = pc
                for i in range(max(count, 0)):
                    if pc + 4 > end:
                        raise Undecodable()
                    key = signed(int.from_bytes(code[pc:pc + 2], "little"), 16)
                    dest = base + signed(int.from_bytes(code[pc + 2:pc + 4], "little"), 16)
                    pc += 4
                    targets.append(dest)
                    parts.append(str(key))
                    parts.append(("T", dest))
        # The encoding the assembler would choose for these operand forms; another is written out.
        if whole is not None:
            if operands[-1].kind == "jmp8":
                canonical = (3, 3) if whole else (0, 0)
            else:
                canonical = (1, -1) if whole else (0, 0)
        else:
            canonical = table.choose_mode(reader_flags)
        suffix = ""
        if canonical != (mode, mask):
            suffix = {0: "/m0", 1: "/m1", 3: "/m3"}.get(mode) or f"/m2:{mask:#04x}"
        return pc - start, mnemonic + suffix, parts, targets, stop

    def render(self, parts):
        out = []
        for p in parts:
            if isinstance(p, tuple):
                out.append(self.target(p[1]))
            else:
                out.append(p)
        return ", ".join(out)

    def walk(self):
        """(address, kind, payload) items for the whole module."""
        length = len(self.code)
        spans = []
        covered = 0
        for start, end, kind in sorted(self.ranges):
            start, end = max(start, covered), min(end, length)
            if start > covered:
                spans.append((covered, start, "byte"))
            if end > start:
                spans.append((start, end, kind))
            covered = max(covered, end)
        if covered < length:
            spans.append((covered, length, "byte"))
        items = []
        label_addresses = sorted(set(self.labels.values()))
        for start, end, kind in spans:
            if kind != "code":
                items.append((start, kind, self.code[start:end]))
                continue
            pc = start
            while pc < end:
                try:
                    size, mnemonic, parts, targets, stop = self.decode(pc, end)
                except Undecodable:
                    nxt = next((a for a in label_addresses if pc < a < end), end)
                    items.append((pc, "byte", self.code[pc:nxt]))
                    pc = nxt
                    continue
                items.append((pc, "code", (mnemonic, parts, targets)))
                pc += size
                if stop:
                    nxt = next((a for a in label_addresses if pc <= a < end), end)
                    if nxt > pc:
                        items.append((pc, "byte", self.code[pc:nxt]))
                    pc = nxt
        return items

    def text(self):
        items = self.walk()
        starts = {address for address, _, _ in items} | {len(self.code)}
        # The map's names where they meet an item; targets without a name there get one.
        placed = {}
        for name, address in self.labels.items():
            if address in starts:
                placed.setdefault(address, []).append(name)
        for address in placed:
            placed[address].sort()
        for address, kind, payload in items:
            dests = payload[2] if kind == "code" else self.data_targets(address, kind, payload)
            for dest in dests:
                if dest in starts and dest not in placed:
                    placed[dest] = [f"L{dest:04x}"]
        self.names = {address: names[0] for address, names in placed.items()}
        lines = []
        for address, kind, payload in items:
            lines.extend(f"{name}:" for name in placed.get(address, []))
            if kind == "code":
                mnemonic, parts, _ = payload
                lines.append(f"    {mnemonic} {self.render(parts)}".rstrip())
            else:
                lines.extend(self.data_lines(kind, payload, address))
        lines.extend(f"{name}:" for name in placed.get(len(self.code), []))
        return "\n".join(lines) + "\n"

    @staticmethod
    def data_targets(address, kind, data):
        """Addresses that a data item names: its 3-byte addresses or its table's targets."""
        if kind == "addr" and len(data) % 3 == 0:
            return [signed(int.from_bytes(data[i:i + 3], "little"), 24) for i in range(0, len(data), 3)]
        if kind == "switch" and len(data) % 2 == 0:
            return [address + signed(int.from_bytes(data[i:i + 2], "little"), 16)
                    for i in range(0, len(data), 2)]
        if kind == "match" and len(data) % 4 == 0:
            return [address + signed(int.from_bytes(data[i + 2:i + 4], "little"), 16)
                    for i in range(0, len(data), 4)]
        return []

    def data_lines(self, kind, data, address):
        targets = [self.target(t) for t in self.data_targets(address, kind, data)]
        if kind in ("addr", "switch") and targets:
            return [f"    .{kind} " + ", ".join(targets[i:i + 8]) for i in range(0, len(targets), 8)]
        if kind == "match" and targets:
            keys = [str(signed(int.from_bytes(data[i:i + 2], "little"), 16)) for i in range(0, len(data), 4)]
            pairs = [f"{k}, {t}" for k, t in zip(keys, targets)]
            return ["    .match " + ", ".join(pairs[i:i + 4]) for i in range(0, len(pairs), 4)]
        if kind == "string" and data.endswith(b"\0"):
            pieces = data[:-1].split(b"\0")
            return ["    .string " + ", ".join(string_literal(p) for p in pieces)]
        if kind == "s16" and len(data) % 2 == 0:
            values = [str(signed(int.from_bytes(data[i:i + 2], "little"), 16))
                      for i in range(0, len(data), 2)]
            return ["    .s16 " + ", ".join(values[i:i + 8]) for i in range(0, len(values), 8)]
        if kind == "s32" and len(data) % 4 == 0:
            values = [str(signed(int.from_bytes(data[i:i + 4], "little"), 32))
                      for i in range(0, len(data), 4)]
            return ["    .s32 " + ", ".join(values[i:i + 8]) for i in range(0, len(values), 8)]
        return ["    .byte " + ", ".join(f"{b:#04x}" for b in data[i:i + 16])
                for i in range(0, len(data), 16)]


def disassemble_module(code, module_map=None, generic=False):
    """generic: commands in the older spellings (main_XX, esc_XX, esc_XX.N), which the assembler
    reads as well."""
    labels = (module_map or {}).get("labels", {})
    ranges = (module_map or {}).get("ranges", [[0, len(code), "code"]])
    return Decoder(bytes(code), labels, ranges, generic).text()


def disassemble(data, mapping=None, generic=False):
    """The source text of every module of a file: as many as the map names, or only module 0."""
    count = len(mapping["modules"]) if mapping else 1
    out = []
    for m in range(count):
        module_map = mapping["modules"][m] if mapping else None
        out.append(disassemble_module(modfile.read(data, m), module_map, generic))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description="Disassembles command-script modules.")
    parser.add_argument("file")
    parser.add_argument("--map")
    parser.add_argument("-o", "--output", help="folder for module_<m>.asm")
    parser.add_argument("--generic", action="store_true",
                        help="write commands as main_XX, esc_XX and esc_XX.N instead of their names")
    args = parser.parse_args(argv)
    with open(args.file, "rb") as f:
        data = f.read()
    mapping = None
    if args.map:
        with open(args.map, encoding="utf-8") as f:
            mapping = json.load(f)
    try:
        texts = disassemble(data, mapping, args.generic)
    except modfile.ModuleFileError as e:
        print(e, file=sys.stderr)
        return 1
    for m, text in enumerate(texts):
        if args.output:
            os.makedirs(args.output, exist_ok=True)
            with open(os.path.join(args.output, f"module_{m}.asm"), "w", encoding="utf-8") as f:
                f.write(text)
        else:
            print(f"; module {m}")
            print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
