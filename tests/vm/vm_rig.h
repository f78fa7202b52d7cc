// A machine on a package folder with an engine owner that records its faults instead of ending
// the program.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/random.h"
#include "host/files.h"
#include "scene/device_host.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "tests/support/script_settings.h"
#include "vm/class_vm.h"

namespace vmtest {

class FaultRecorder : public testsupport::NullEngineServices {
public:
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(folder.c_str(), format, args, argCount);
    }
    void Fail(const char* reason) override { faults.emplace_back(reason); }
    // The one fault recorded since the last call ("" for none), then forgets them.
    std::string TakeFault()
    {
        std::string f = faults.empty() ? "" : faults.front();
        if (faults.size() > 1)
            f += " (+" + std::to_string(faults.size() - 1) + " more)";
        faults.clear();
        return f;
    }
    bool IsQuitting() const override { return !faults.empty(); }
    MersenneTwister* GetRandom() override { return &random; }
    void RequestQuit(int32_t) override { ++quits; }
    void ProcessInputQueue() override
    {
        ++inputReleases;
        if (onInput)
            onInput();
    }
    DeviceHost* GetDeviceHost() override { return device ? device : EngineServices::GetDeviceHost(); }
    // The exclusive task ends at its first poll unless answers says otherwise (1: running).
    int32_t RunExclusiveTask() override
    {
        ++polls;
        if (onPoll)
            onPoll();
        if (answers.empty())
            return 0;
        const int32_t a = answers.front();
        answers.erase(answers.begin());
        return a;
    }

    int32_t inputReleases = 0;
    // Called as the input is released and as the task is polled: a test sees the frame's order.
    std::function<void()> onInput;
    std::function<void()> onPoll;
    DeviceHost* device = nullptr;  // null: a device without the services
    int32_t polls = 0;
    std::vector<int32_t> answers;

    std::string folder;
    std::vector<std::string> faults;
    MersenneTwister random;
    int quits = 0;
};

inline std::string FixtureFolder(const std::string& name)
{
    return std::string(CORVELLO_FIXTURES_DIR) + "/" + name;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct VmRig {
    explicit VmRig(const std::string& folder = FixtureFolder("vm_classes"), int32_t heapWords = 4096,
                   int32_t ids = 4096, uint32_t maxThreads = 8)
    {
        services.folder = folder;
        host::SetPackageDir(folder);
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = heapWords;
        sizes.vmMaxObjectIds = ids;
        sizes.maxObjects = maxThreads;
        testsupport::MakeScriptSettings(services.settings, sizes);
        vm.Attach(scene);
    }

    bool Load(const char* name = "allscripts1.bin") { return vm.LoadClassFile(name); }
    std::string TakeFault() { return services.TakeFault(); }

    FaultRecorder services;
    SceneContext scene{services};
    CClassVM vm;
};

}  // namespace vmtest
