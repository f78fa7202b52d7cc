// The text constants file "txtConsts.con".
#include <cstddef>
#include <cstdint>

#include "fuzz/package_folder.h"
#include "scene/text/text_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WritePackageFile("txtconsts.con", data, size);
    TextConstantsFile file;
    // A load that reports success must give exactly as many names as its count; a mismatch traps,
    // so the fuzzer records the input. A refused file is a normal outcome.
    if (CTextConstants::Load(nullptr, file) && file.count != file.names.GetLength())
        __builtin_trap();
    return 0;
}
