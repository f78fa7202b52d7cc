// The command-script module file: arbitrary bytes as "allscripts1.bin", modules 0 to 3.
#include <cstddef>
#include <cstdint>

#include "core/engine_settings.h"
#include "fuzz/package_folder.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

class Services : public EngineServices {
public:
    explicit Services(const std::string& folder) : folder_(folder) {}
    CEngineControl* Owner() override { return nullptr; }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        CString8 name;
        name.FormatV(format, args, argCount);
        CString8 path(folder_.c_str());
        path.Append("\\");
        path.Append(name);
        return path;
    }
    void Fail(const char*) override {}
    EngineSettings* GetSettings() override { return &settings_; }
    const EngineSettings* GetSettings() const override { return &settings_; }
    CDisplay* GetDisplay() override { return nullptr; }
    RenderState* GetRenderState() override { return nullptr; }
    CImageCache* GetImageCache() override { return nullptr; }
    void CountImagePixels(int32_t) override {}
    void RequestQuit(int32_t) override {}
    bool IsQuitting() const override { return false; }
    uint32_t GetTickCount() const override { return 0; }
    MersenneTwister* GetRandom() override { return nullptr; }
    void CreateHttpWorkers(int32_t) override {}
    bool SelectHttpWorker(int32_t) override { return false; }
    HttpWorker* GetSelectedHttpWorker() override { return nullptr; }
    void DeleteHttpWorkers() override {}
    void ProcessInputQueue() override {}
    void RunScriptTick() override {}
    int32_t RunExclusiveTask() override { return -1; }
    void AddImagesDrawn(int32_t) override {}

private:
    std::string folder_;
    EngineSettings settings_;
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
