"""Every row of the command table as source lines in three encodings: all operands constants
(mode 0), all variables (mode 1) and a mask byte (mode 2). Jump targets and addresses name the
byte right behind the command, so a command that jumps continues where decoding does.

The decode test of the interpreter and the assembler's round trip are built from these.
"""
from scriptasm import asm, table


def first_free_sub(mux):
    return next(v for v in range(256) if v not in mux.subs)


def _writes_at_address(row):
    """Rows that write bytecode at their o24 address."""
    return row.mnemonic.startswith(("write_", "bin_write_")) or row.mnemonic in ("json_to_label", "app_list_ids")


def _operands(row, encoding, own, nxt):
    """Source operands of one row: encoding 0 constants, 1 all variables, 2 every other one."""
    parts, reader = [], 0
    whole_var = encoding != 0
    for op in row.operands:
        k = op.kind
        if op.reader:
            var = encoding == 1 or (encoding == 2 and reader % 2 == 0 and reader < 8)
            reader += 1
            if var:
                parts.append("g1")
            elif k == "o24":
                # A write's address lies beyond the case, so the escape code behind it stays.
                parts.append("0x7fffff" if _writes_at_address(row) else nxt)
            else:
                parts.append("1" if (row.mnemonic, op.what) in asm.NONZERO else "0")
        elif k == "var":
            parts.append("g2")
        elif k == "s8":
            parts.append("g3" if "mask" in row.flags and whole_var else "0")
        elif k == "u8":
            parts.append("0")
        elif k == "jmp8":
            parts.append(own if whole_var else nxt)
        elif k in ("rel8", "rel16", "ref32"):
            parts.append(nxt)
        elif k == "str":
            parts.append('"ab"')
    return parts, reader


def _suffix(encoding, readers, row):
    if encoding == 0:
        return "/m0"
    if encoding == 1:
        return "/m1"
    if "mask" in row.flags:
        return "/m2:0x01"
    mask = sum(1 << i for i in range(0, min(readers, 8), 2))
    return f"/m2:{mask:#04x}"


def rows_cases():
    """(name, needs, source lines) for every command row and encoding, and for each
    multiplexer's first value without a row. needs: "slot" or "other" when the row needs that
    state to read its operands."""
    t = table.load()
    out = []
    for row in t.rows:
        if row.invalid:
            continue
        for encoding in (0, 1, 2):
            name = f"{row.mnemonic}/{encoding}"
            own, nxt = "@OWN@", "@NEXT@"
            parts, readers = _operands(row, encoding, own, nxt)
            suffix = _suffix(encoding, readers, row)
            lines = []
            if "range" in row.flags:
                if encoding == 0:
                    lines.append(f"switch_range/m0 0, 0, 1, {nxt}, {nxt}, {nxt}")
                elif encoding == 1:
                    # Bounds from variables (0 and 0): one entry beside the default, as data.
                    lines.append("switch_range/m1 g1, g1, g1")
                    lines.append(".s16 0, 0")
                else:
                    lines.append(f"switch_range/m2:0x01 g1, 0, 1, {nxt}, {nxt}, {nxt}")
            elif "match" in row.flags:
                if encoding == 0:
                    lines.append(f"switch_match/m0 0, 2, 5, {nxt}, 0, {nxt}")
                elif encoding == 1:
                    lines.append("switch_match/m1 g1, g1")
                else:
                    lines.append(f"switch_match/m2:0x01 g1, 1, 5, {nxt}")
            else:
                lines.append(f"{row.mnemonic}{suffix} {', '.join(parts)}".rstrip())
            needs = "slot" if "slot" in row.flags else "other" if "other" in row.flags else ""
            out.append((name, needs, lines))
    for mux in t.muxes.values():
        value = first_free_sub(mux)
        out.append((f"{mux.mnemonic}.{value}/0", "", [f"{mux.mnemonic}.{value}"]))
    return out


def program():
    """One source holding every case, each behind a label of its own."""
    lines = []
    for i, (name, needs, body) in enumerate(rows_cases()):
        lines.append(f"c{i}:  ; {name}")
        for line in body:
            lines.append("    " + line.replace("@OWN@", f"c{i}").replace("@NEXT@", f"c{i + 1}"))
    lines.append(f"c{len(rows_cases())}:")
    return "\n".join(lines) + "\n"
