// Arbitrary bytes as record 1 of the package's store, loaded into the record area and the text
// lines of a small text table. The first three bytes choose the area size and the unit size,
// the first saved line and the line count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "script/record_area.h"
#include "script/script_object.h"
#include "script/script_state.h"
#include "tests/support/null_engine_services.h"
#include "tests/support/script_settings.h"

namespace {

class FuzzSceneContext : public SceneContext {
public:
    explicit FuzzSceneContext(EngineServices& services) : SceneContext(services) { ResetShared(); }
};

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Four lines of eight characters' room: "A", "BB", "CCC", "".
std::vector<uint8_t> TextTable()
{
    const char* texts[] = {"A", "BB", "CCC", ""};
    std::vector<uint8_t> block;
    std::vector<uint16_t> offsets;
    for (const char* t : texts) {
        offsets.push_back(static_cast<uint16_t>(block.size()));
        std::vector<uint8_t> slot(9, 0);
        size_t n = 0;
        for (; t[n] != 0; ++n)
            slot[n] = static_cast<uint8_t>(t[n]);
        slot[n] = '|';
        block.insert(block.end(), slot.begin(), slot.end());
    }
    offsets.push_back(static_cast<uint16_t>(block.size()));
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(block.size()));
    Put32(out, 4);
    for (uint16_t o : offsets) {
        out.push_back(static_cast<uint8_t>(o));
        out.push_back(static_cast<uint8_t>(o >> 8));
    }
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const uint32_t kSizes[] = {0, 1, 2, 3, 10, 64, 255, 1000};
    testsupport::NullEngineServices services;
    testsupport::ScriptTableSizes sizes;
    sizes.rmsSize = kSizes[data[0] & 7];
    sizes.systemFont = (data[0] & 8) != 0;
    testsupport::MakeScriptSettings(services.settings, sizes);

    const std::vector<uint8_t> text = TextTable();
    fuzz::WritePackageFile("text.txt", text.data(), text.size());
    std::vector<uint8_t> store;
    Put32(store, 1);
    Put32(store, 2);
    Put32(store, 1);
    Put32(store, static_cast<uint32_t>(size - 3));
    store.insert(store.end(), data + 3, data + size);
    fuzz::WritePackageFile("store0.rs", store.data(), store.size());

    FuzzSceneContext scene(services);
    ScriptState script;
    script.Reset(&services.settings);
    if (!CScriptObject::CreateObjects(scene, script) || script.objects.empty() || !script.objects[0])
        return 0;
    scene.textTable.Load(CString8("text.txt"));
    // A resize to nothing or below leaves an empty area that the load must not reach past.
    if (data[0] & 16)
        script.recordAreaSizeOverride = (data[0] & 32) ? -5 : 7;
    script.rmsFirstLine = static_cast<int8_t>(data[1]) - 2;
    script.rmsStringCount = static_cast<int8_t>(data[2]);
    LoadRmsStrings(*script.objects[0], CString8(""));
    return 0;
}
