// Arbitrary bytes as module 0's bytecode, run by the scheduler for a few ticks with eight object
// slots and sixteen locals. The engine has no budget of commands per slice, so a watchdog here
// ends a tick after a fixed number of the interpreter's questions whether it quits (at the slice
// starts, the loops and the out-of-line commands), as a quit request would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/script_settings.h"
#include "core/memory_stream.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"
#include "tests/support/null_engine_services.h"

namespace {

class WatchdogServices : public testsupport::NullEngineServices {
public:
    void RequestQuit(int32_t) override { quit = true; }
    void Fail(const char*) override { quit = true; }
    bool IsQuitting() const override { return quit || --budget < 0; }

    bool quit = false;
    mutable int64_t budget = 0;
};

class FuzzSceneContext : public SceneContext {
public:
    explicit FuzzSceneContext(EngineServices& services) : SceneContext(services) { ResetShared(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WatchdogServices services;
    // 8 objects, 4 deco sprites, 16 locals, globals 0..59.
    testsupport::ScriptTableSizes sizes;
    sizes.windowedGlobalsBase = 52;
    testsupport::MakeScriptSettings(services.settings, sizes);
    FuzzSceneContext scene(services);
    ScriptState script;
    script.Reset(&services.settings);
    if (!CScriptObject::CreateObjects(scene, script))
        return 0;
    script.bytecode.Assign(data, static_cast<int32_t>(size));
    for (int tick = 0; tick < 4 && !services.quit; ++tick) {
        services.budget = 20000;
        RunScriptObjects(scene, script);
    }
    return 0;
}
