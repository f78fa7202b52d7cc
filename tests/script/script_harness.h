// A scene and a script engine without the platform: the owner's services are a fake that
// records the quit request, and files come from a temporary package folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "host/files.h"
#include "host/stop_signal.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"
#include "tests/support/null_engine_services.h"
#include "tests/support/temp_dir.h"

class FakeScriptServices : public testsupport::NullEngineServices {
public:
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(basePath.c_str(), format, args, argCount);
    }
    // As the engine control does: the reason goes to the error log and the program quits.
    void Fail(const char* reason) override
    {
        Log(kLogError, "%s", reason);
        quitRequests++;
    }
    void RequestQuit(int32_t) override { quitRequests++; }
    // The interpreter asks where a script can loop (this owner leaves askAtEveryLoop set): the
    // watchdog ends a slice that would never yield after commandBudget questions (negative: no
    // limit).
    bool IsQuitting() const override
    {
        quitQuestions.fetch_add(1, std::memory_order_relaxed);
        if (commandBudget >= 0 && --commandBudget < 0) {
            watchdogFired = true;
            return true;
        }
        return quitRequests > 0 || watchdogFired || IsStopSignalled();
    }
    bool IsStopSignalled() const override { return host::StopSignal() != 0; }
    void NoteStopped(const char* where) override { stoppedAt = where; }
    void DeleteHttpWorkers() override
    {
        httpWorkerDeletions++;
        if (deleteHttpWorkers)
            deleteHttpWorkers();
    }
    HttpWorker* GetSelectedHttpWorker() override { return worker; }
    const NetState* GetNetState() override { return netState; }
    void LoadSounds() override { soundLoads++; }
    CAudioPlayer* GetAudioPlayer(int which) override { return which >= 0 && which < 3 ? players[which] : nullptr; }
    int32_t RunExclusiveTask() override
    {
        ++exclusiveTaskPolls;
        if (onPoll)
            onPoll();
        return exclusiveTaskAnswer;
    }
    void ProcessInputQueue() override
    {
        if (onInput)
            onInput();
    }

    MersenneTwister* GetRandom() override { return &random; }
    PackageFiles GetPackageFiles() const override { return packageFiles; }
    DeviceHost* GetDeviceHost() override { return device != nullptr ? device : EngineServices::GetDeviceHost(); }

    std::string basePath;
    MersenneTwister random;
    // Whether a file opened by name looks in the stores and netpackages first, as in a run.
    PackageFiles packageFiles = PackageFiles::kSkip;
    // The phone and shell services a test puts in; none: a device without them.
    DeviceHost* device = nullptr;
    int quitRequests = 0;
    int httpWorkerDeletions = 0;
    // The selected HTTP worker (none by default), the body cipher's settings it reads, and what
    // deleting the workers does.
    HttpWorker* worker = nullptr;
    const NetState* netState = nullptr;
    std::function<void()> deleteHttpWorkers;
    int soundLoads = 0;
    // The sound-file, music and stream players the sound manager drives (none by default).
    CAudioPlayer* players[3] = {};
    int exclusiveTaskPolls = 0;
    mutable int64_t commandBudget = -1;
    mutable bool watchdogFired = false;
    // How often IsQuitting was asked: another thread sees from it that a run has begun.
    mutable std::atomic<int> quitQuestions{0};
    std::string stoppedAt;
    int32_t exclusiveTaskAnswer = 0;
    // Called as the input is released and as the task is polled: a test sees the frame's order.
    std::function<void()> onInput;
    std::function<void()> onPoll;
};

class TestSceneContext : public SceneContext {
public:
    explicit TestSceneContext(EngineServices& services) : SceneContext(services) { ResetShared(); }
};

class ScriptHarness {
public:
    ScriptHarness() : scene_(services)
    {
        services.basePath = folder.Path();
        host::SetPackageDir(folder.Path());
        script_.Reset(&services.settings);
        CScriptObject::CreateObjects(scene_, script_);
    }
    ~ScriptHarness() { host::SetPackageDir(""); }

    SceneContext& scene() { return scene_; }
    ScriptState& script() { return script_; }
    CScriptObject& Object(int i) { return *script_.objects.at(static_cast<size_t>(i)); }

    // A live object in slot i with n locals.
    CScriptObject& AddObject(int i, int locals = 128)
    {
        if (script_.objects.size() <= static_cast<size_t>(i))
            script_.objects.resize(static_cast<size_t>(i) + 1);
        script_.objects[static_cast<size_t>(i)] = std::make_unique<CScriptObject>(scene_, script_, 0, i);
        Object(i).locals.Allocate(locals);
        return Object(i);
    }

    // The bytecode; object 0 starts at its first byte.
    void Load(const std::vector<uint8_t>& code)
    {
        script_.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
        Object(0).pc = 0;
    }

    // Globals 0 .. base + 7, the last eight being the windowed ones.
    void SetGlobals(int base)
    {
        script_.globals.Allocate(base + 8);
        script_.windowedGlobalsBase = base;
    }

    testsupport::TempDir folder;
    FakeScriptServices services;

private:
    TestSceneContext scene_;
    ScriptState script_;
};
