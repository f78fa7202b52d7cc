// The names file beside a package's scripts: any text, read for a scripts file of 417 bytes (the
// seed's size line) and for one of the text's own length, and the names looked up afterwards.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scene/script_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const int64_t scriptsSize : {int64_t{417}, static_cast<int64_t>(size)}) {
        ScriptNames names;
        names.Parse(text, scriptsSize);
        for (int32_t n : {-1, 0, 1, 2, 7, 65535, 65536}) {
            (void)(names.Module(n).size() + names.Class(n).size() + names.Method(n).size());
            for (uint32_t pc : {0u, 1u, 7u, 1000u, 0xFFFFFFFFu})
                (void)names.Line(n, pc).file.size();
        }
    }
    return 0;
}
