// The package's "ini" text file read a numbered line at a time.
#include <cstddef>
#include <cstdint>

#include "fuzz/package_folder.h"
#include "platform/engine_control.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string& folder = fuzz::WritePackageFile("ini", data, size);
    static CEngineControl* control = [&folder] {
        auto* made = new CEngineControl();
        made->SetBasePath(CString8(folder.c_str()));
        return made;
    }();
    for (int n : {-1, 0, 1, 2, 7, 40})
        (void)ReadIniLine(control, n).GetLength();
    return 0;
}
