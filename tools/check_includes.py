#!/usr/bin/env python3
"""Lists every #include <...> of a header that is not part of the C++ standard library in the
engine folders. Engine code reaches the system through host/; the few exceptions (zlib, the
engine's declared library, libmad for audio/, and the compiler's SIMD intrinsics) are named per
folder below.

Usage: check_includes.py ROOT [FOLDER...]   (default folders: the engine layers)
Exit status 1 and one line per offending include when any is found.
"""

import pathlib
import re
import sys

ENGINE_FOLDERS = ["core", "graphics", "scene", "script", "vm", "audio", "net", "platform"]

STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution expected filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
stop_token streambuf string string_view syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())

# Declared per folder: zlib is the engine's own dependency; the intrinsics come with the compiler.
ALLOWED = {
    "core": {"zlib.h"},
    "graphics": {"zlib.h", "emmintrin.h", "immintrin.h"},
    "audio": {"mad.h", "tremor/ivorbiscodec.h", "tremor/ivorbisfile.h", "ogg/ogg.h"},
    "net": {"zlib.h"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')


def offending(root, folder):
    allowed = STANDARD | ALLOWED.get(folder, set())
    base = root / folder
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc", ".inc") or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1).strip() not in allowed:
                yield f"{path.relative_to(root)}:{number}: <{match.group(1).strip()}>"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    folders = argv[2:] or ENGINE_FOLDERS
    found = [line for folder in folders if (root / folder).is_dir()
             for line in offending(root, folder)]
    for line in found:
        print(line)
    if found:
        print("engine code includes system headers; reach the system through host/", file=sys.stderr)
        return 1
    print("engine folders include only the C++ standard library and their declared libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
