#!/usr/bin/env python3
"""Reads the native table (natives.txt beside this file) and writes the machine's C++ tables.

    natives.py --header OUT.h --bodies OUT.inc
        --header  the id -> name, pops, pushes, blocks, family table, the ids, and one declaration
                  native_body::NAME per native whose body a family file defines
        --bodies  the machine's dispatch, one body per id from 0 to the last: native_body::NAME, the
                  generated body of a fixed native, or the missing native's fault
A fixed native is one named inertID or constantID: inertID takes its arguments and answers
nothing, constantID takes them and answers the row's result, a number. Every other native's body
is defined in vm/natives/FAMILY.cpp by CORVELLO_NATIVE(NAME, BODY): the compiler refuses a
definition without a row, and the linker a row without a definition.
"""
import argparse
import os
import re
import sys

TABLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "natives.txt")
LAST_ID = 701
BLOCKS = {"no": "kNo", "yes": "kYes", "stop": "kStop", "may": "kMay"}
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from generated_file import write  # noqa: E402

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
# What an argument must be, by kind: the reference lists the meaning of each.
ARGUMENT_KINDS = ("int", "flag", "string", "pool", "object", "array", "bytes", "ints", "sprite", "image",
                  "font", "json", "request", "readbuffer", "writebuffer", "rect", "purchase")


class Argument:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind

    def __repr__(self):
        return f"{self.name}:{self.kind}"


class Native:
    def __init__(self, id_, name, pops, pushes, blocks, family, description="", arguments=None, result="-",
                 failure="-"):
        self.id = id_
        self.description = description
        self.name = name
        self.pops = pops
        self.pushes = pushes  # None: 0 or 1 as the native decides
        self.blocks = blocks
        self.family = family
        # The arguments in push order (None: the row does not name them), what the native leaves
        # on the stack ("-": nothing) and what it answers or does when it fails ("-": it cannot).
        self.arguments = arguments
        self.result = result
        self.failure = failure


def parse_arguments(text):
    """NAME:KIND, ... in push order ("-" for none) as Arguments."""
    if text == "-":
        return []
    out = []
    for token in text.split(","):
        name, colon, kind = token.strip().partition(":")
        if not colon or not IDENT.match(name) or kind not in ARGUMENT_KINDS:
            raise ValueError(f"bad argument '{token.strip()}' (NAME:KIND, KIND one of {', '.join(ARGUMENT_KINDS)})")
        out.append(Argument(name, kind))
    return out


def load(path=TABLE_PATH):
    """The natives by id (1..LAST_ID); ids without a native are absent."""
    natives = {}
    seen = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            row, bar, rest = line.partition("|")
            fields = row.split()

            def fail(what):
                raise ValueError(f"{path}:{number}: {what}")

            try:
                id_ = int(fields[0])
            except ValueError:
                fail(f"bad id {fields[0]}")
            if not 1 <= id_ <= LAST_ID or id_ in seen:
                fail(f"id {id_} out of order or repeated")
            seen.add(id_)
            if fields[1:] == ["-"] and not bar:
                continue
            # A row either gives only what the native does, or its arguments, result and failure
            # answer first: | ARGUMENTS | RESULT | FAILURE | DESCRIPTION.
            columns = [c.strip() for c in rest.split("|")]
            if len(fields) != 6 or not bar or len(columns) not in (1, 4) or not all(columns):
                fail("expected: id name pops pushes blocks family | [arguments | result | failure |] description")
            description = columns[-1]
            _, name, pops, pushes, blocks, family = fields
            if not IDENT.match(name) or not IDENT.match(family):
                fail(f"bad name {name} or family {family}")
            if pushes not in ("0", "1", "?") or blocks not in BLOCKS:
                fail(f"bad pushes {pushes} or blocks {blocks}")
            native = Native(id_, name, int(pops), None if pushes == "?" else int(pushes), blocks, family,
                            description)
            if len(columns) == 4:
                try:
                    native.arguments = parse_arguments(columns[0])
                except ValueError as e:
                    fail(str(e))
                native.result, native.failure = columns[1], columns[2]
                if len(native.arguments) != native.pops:
                    fail(f"{name} pops {pops} values but names {len(native.arguments)} arguments")
                if (native.result == "-") != (native.pushes == 0):
                    fail(f"{name}: the result column must be '-' exactly when the native pushes nothing")
            try:
                fixed_body(native)
            except ValueError as e:
                fail(str(e))
            natives[id_] = native
    if seen != set(range(1, LAST_ID + 1)):
        raise ValueError(f"{path}: ids 1..{LAST_ID} are not all listed")
    return natives


def names(natives=None):
    """Native name -> id for the assembler; a name shared by several ids names the lowest."""
    out = {}
    for id_, n in sorted((natives or load()).items()):
        out.setdefault(n.name, id_)
    return out


FIXED = re.compile(r"(inert|constant)([0-9]+)$")


def fixed_body(native):
    """The generated body of a fixed native (see the module's text); None for any other."""
    m = FIXED.match(native.name)
    if not m:
        return None
    if int(m.group(2)) != native.id:
        raise ValueError(f"{native.name} is the row of id {native.id}")
    if m.group(1) == "inert":
        if native.pushes != 0:
            raise ValueError(f"{native.name} must push nothing")
        return f"Inert<{native.pops}>"
    if native.pushes != 1 or not re.fullmatch(r"-?[0-9]+", native.result):
        raise ValueError(f"{native.name} must push one value and give it as its result")
    return f"Constant<{native.pops}, {native.result}>"


def bodies(natives):
    """The dispatch's rows, id 0 to LAST_ID."""
    lines = ["// Generated from tools/classasm/natives.txt by tools/classasm/natives.py; do not edit."]
    for id_ in range(LAST_ID + 1):
        n = natives.get(id_)
        if n is None:
            lines.append(f"    CVMThread::CallMissingBody,  // {id_}")
        else:
            lines.append(f"    {fixed_body(n) or 'native_body::' + n.name},  // {id_}")
    return "\n".join(lines) + "\n"


def header(natives):
    lines = [
        "// Generated from tools/classasm/natives.txt by tools/classasm/natives.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "enum class NativeBlocks : uint8_t { kNo, kYes, kStop, kMay };",
        "",
        "// One native id: name null for an id without a native; pushes -1 for 0 or 1.",
        "struct NativeInfo {",
        "    const char* name;",
        "    int8_t pops;",
        "    int8_t pushes;",
        "    NativeBlocks blocks;",
        "    const char* family;",
        "};",
        "",
        f"inline constexpr int32_t kLastNativeId = {LAST_ID};",
        "",
        f"inline constexpr NativeInfo kNativeTable[{LAST_ID + 1}] = {{",
    ]
    for id_ in range(LAST_ID + 1):
        n = natives.get(id_)
        if n is None:
            lines.append("    {nullptr, 0, 0, NativeBlocks::kNo, nullptr},")
        else:
            pushes = -1 if n.pushes is None else n.pushes
            lines.append(f'    {{"{n.name}", {n.pops}, {pushes}, NativeBlocks::{BLOCKS[n.blocks]}, '
                         f'"{n.family}"}},  // {id_}')
    lines += ["};", "", "// The ids by name, for the family files.", "namespace native_id {"]
    for name, id_ in sorted(names(natives).items(), key=lambda kv: kv[1]):
        lines.append(f"inline constexpr int32_t {name} = {id_};")
    lines += ["}  // namespace native_id", "",
              "// The bodies the family files define (CORVELLO_NATIVE in vm/natives/native_support.h).",
              "class CVMThread;", "namespace native_body {"]
    defined = sorted({n.name for n in natives.values() if fixed_body(n) is None})
    lines += [f"bool {name}(CVMThread& thread);" for name in defined]
    lines += ["}  // namespace native_body", ""]
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--header", required=True)
    ap.add_argument("--bodies", required=True)
    args = ap.parse_args(argv)
    natives = load()
    write(args.header, header(natives))
    write(args.bodies, bodies(natives))
    return 0


if __name__ == "__main__":
    sys.exit(main())
