"""The file of command-script modules ("allscripts1.bin").

Little-endian: header bytes A and B; one 3-byte offset O(m) per module at 2 + 3m (the count is not
stored); module m's record at R(m) = max(O(m) + 2 + 2m, 5 + 3m): a 32-bit length L, one skipped
byte, then L bytes of bytecode.
"""
import struct

CLASS_FILE_MAGIC = b"KBIN"


class ModuleFileError(Exception):
    pass


def write(modules, header=(0, 0)):
    """The file holding the given bytecode modules, records after the offset table."""
    a, b = header
    out = bytearray(struct.pack("<bb", a, b))
    position = 2 + 3 * len(modules)
    offsets = []
    for m, code in enumerate(modules):
        offset = position - 2 - 2 * m
        if not 0 <= offset < 1 << 24:
            raise ModuleFileError(f"module {m} lies beyond what a 24-bit offset reaches")
        offsets.append(offset)
        position += 5 + len(code)
    for offset in offsets:
        out += offset.to_bytes(3, "little")
    for code in modules:
        out += struct.pack("<IB", len(code), 0) + bytes(code)
    if out[:4] == CLASS_FILE_MAGIC:
        raise ModuleFileError("the header would make the file a class file (\"KBIN\")")
    return bytes(out)


def read(data, m):
    """Module m's bytecode, as the engine's loader finds it."""
    if m < 0 or 5 + 3 * m > len(data):
        raise ModuleFileError(f"no offset entry for module {m}")
    offset = int.from_bytes(data[2 + 3 * m:5 + 3 * m], "little")
    record = max(offset + 2 + 2 * m, 5 + 3 * m)
    if record + 5 > len(data):
        raise ModuleFileError(f"module {m}'s record lies beyond the file")
    length = struct.unpack_from("<I", data, record)[0]
    start = record + 5
    if length > len(data) - start:
        raise ModuleFileError(f"module {m} is cut short")
    return data[start:start + length]


def header(data):
    return struct.unpack_from("<bb", data, 0)
