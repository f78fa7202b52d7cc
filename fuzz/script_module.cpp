// The command-script module file: arbitrary bytes as "allscripts1.bin", modules 0 to 3.
#include <cstddef>
#include <cstdint>

#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"
#include "tests/support/null_engine_services.h"

namespace {

// Paths lead into the fuzzing folder.
class Services : public testsupport::NullEngineServices {
public:
    explicit Services(const std::string& folder) : folder_(folder) {}
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        CString8 name;
        name.FormatV(format, args, argCount);
        CString8 path(folder_.c_str());
        path.Append("\\");
        path.Append(name);
        return path;
    }

private:
    std::string folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::WritePackageFile("allscripts1.bin", data, size);
    static Services services(folder);
    static SceneContext scene(services);
    ScriptState script;
    for (int32_t m = 0; m <= 3; ++m)
        LoadScriptModule(scene, script, m);
    return 0;
}
