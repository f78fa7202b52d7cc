// Arbitrary bytes as module 0's bytecode, run by the scheduler for a few ticks with eight object
// slots and sixteen locals. The engine has no budget of commands per slice, so a watchdog here
// ends a tick after a fixed number of commands, as a quit request would.
#include <cstddef>
#include <cstdint>
#include <vector>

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

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The settings record: 8 objects, 4 deco sprites, 16 locals, globals 0..59.
void MakeSettings(EngineSettings& settings)
{
    std::vector<uint8_t> b = {0, 0, 0, 0};
    for (uint32_t v : {8192u, 4u, 8u, 40u})
        PutU32(b, v);
    b.push_back(0);
    PutU32(b, 0);
    PutU32(b, 0);
    b.insert(b.end(), {0, 0, 0, 0, 0});
    for (uint32_t v : {16u, 52u, 0u, 0u, 0u})
        PutU32(b, v);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 7; ++i)
        PutU32(b, i < 5 ? 0 : 4096);
    b.push_back(0);
    MemoryStream stream(b.data(), static_cast<int>(b.size()), false);
    settings.Parse(nullptr, stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WatchdogServices services;
    MakeSettings(services.settings);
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
