// The engine owner of the fuzz targets whose files lie in the fuzzing folder: paths lead there,
// and the machine's tables are the size the target asks for.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/null_engine_services.h"
#include "tests/support/script_settings.h"

namespace fuzz {

class FolderServices : public testsupport::NullEngineServices {
public:
    explicit FolderServices(const std::string& folder) : folder_(folder) {}
    FolderServices(const std::string& folder, int32_t heapWords, int32_t maxObjectIds, uint32_t maxObjects = 8)
        : folder_(folder)
    {
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = heapWords;
        sizes.vmMaxObjectIds = maxObjectIds;
        sizes.maxObjects = maxObjects;
        testsupport::MakeScriptSettings(settings, sizes);
    }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(folder_.c_str(), format, args, argCount);
    }

private:
    std::string folder_;
};

}  // namespace fuzz
