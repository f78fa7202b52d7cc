// The command-script module file: arbitrary bytes as "allscripts1.bin", modules 0 to 3.
#include <cstddef>
#include <cstdint>

#include "fuzz/folder_services.h"
#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::WritePackageFile("allscripts1.bin", data, size);
    static fuzz::FolderServices services(folder);
    static SceneContext scene(services);
    // A new state for each input, while the services and the scene above are built on the first
    // input and kept, so whatever a load leaves in the scene is there for the next input.
    ScriptState script;
    for (int32_t m = 0; m <= 3; ++m)
        LoadScriptModule(scene, script, m);
    return 0;
}
