// A machine of the vm_natives package with three real HTTP workers and the completion mailbox, for
// the HTTP natives against the loopback server: the tick's drain is called by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/socket.h"
#include "net/http_worker.h"
#include "scene/scene_context.h"
#include "tests/support/loopback_server.h"
#include "tests/support/script_settings.h"
#include "tests/support/wait_until.h"
#include "tests/vm/native_rig.h"
#include "tests/vm/vm_rig.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/native_tables.h"
#include "vm/vm_thread.h"

namespace vmtest {

class HttpServices : public FaultRecorder {
public:
    // The mailbox is left alone here: emptying it is the machine's part.
    void CreateHttpWorkers(int32_t n) override
    {
        workers.clear();
        for (int32_t i = 0; i < n; ++i)
            workers.push_back(std::make_unique<HttpWorker>(&settings, this));
    }
    bool SelectHttpWorker(int32_t i) override
    {
        if (i < 0 || i >= static_cast<int32_t>(workers.size()))
            return false;
        selected = i;
        return true;
    }
    HttpWorker* GetSelectedHttpWorker() override
    {
        return selected >= 0 && selected < static_cast<int32_t>(workers.size())
                   ? workers[static_cast<size_t>(selected)].get()
                   : nullptr;
    }
    void DeleteHttpWorkers() override
    {
        workers.clear();
        mailbox.Clear();
    }
    bool PostsHttpCompletions() override { return true; }
    HttpCompletionMailbox* GetHttpCompletions() override { return &mailbox; }

    // Outlives the workers, which post into it from their threads.
    HttpCompletionMailbox mailbox;
    std::vector<std::unique_ptr<HttpWorker>> workers;
    int32_t selected = -1;
};

struct HttpRig {
    static constexpr int32_t kThing = 1;

    // First in, last out: the workers end while the name still resolves.
    testsupport::LoopbackHost loopback;

    HttpRig()
    {
        services.folder = FixtureFolder("vm_natives");
        host::SetPackageDir(services.folder);
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = 1 << 16;
        sizes.vmMaxObjectIds = 4096;
        sizes.maxObjects = 8;
        testsupport::MakeScriptSettings(services.settings, sizes);
        vm.Attach(scene);
        vm.SetNativeHost(&host);
        loaded = vm.LoadClassFile("allscripts1.bin");
        services.CreateHttpWorkers(kHttpConnectionSlots);
    }
    ~HttpRig()
    {
        services.DeleteHttpWorkers();
    }

    std::vector<int32_t> Call(int32_t id, std::vector<int32_t> args)
    {
        CVMThread t(vm, 0, 0, 0, 64);
        for (int32_t a : args)
            t.Push(a);
        t.CallNative(id);
        return std::vector<int32_t>(t.stack.begin(), t.stack.begin() + t.sp);
    }
    int32_t Result(int32_t id, std::vector<int32_t> args)
    {
        const std::vector<int32_t> out = Call(id, std::move(args));
        return out.size() == 1 ? out[0] : INT32_MIN;
    }
    int32_t NewString(const std::string& text)
    {
        const int32_t s = vm.NewObject(kThing);
        CVMThread t(vm, 0, 0, 0, 8);
        const int32_t line = t.AllocTextLine();
        vm.SetWellKnownField(s, 14, line);
        vm.SetTextLine(line, CString8(text.c_str()));
        return s;
    }
    // A request object bound to a connection slot (native 260).
    int32_t NewRequest()
    {
        const int32_t r = vm.NewObject(kThing);
        Call(native_id::createOrFreeHttpConnection, {r, 1});
        return r;
    }
    int32_t Field(int32_t ref, int32_t k) { return vm.GetWellKnownField(ref, k); }
    std::string TakeFault() { return services.TakeFault(); }
    std::vector<uint8_t> Bytes(int32_t array)
    {
        std::vector<uint8_t> out(static_cast<size_t>(vm.GetArrayLength(array)));
        if (!out.empty())
            vm.CopyFromByteArray(array, 0, out.data(), static_cast<int32_t>(out.size()));
        return out;
    }
    HttpWorker& WorkerOfSlot(int32_t slot) { return *services.workers.at(static_cast<size_t>(slot)); }

    // Drains the mailbox as the tick does until `events` entries are queued (real time, bounded).
    bool AwaitEvents(size_t events)
    {
        return testsupport::WaitUntil([&] {
            vm.DrainHttpCompletions();
            return vm.QueuedWords().size() >= events * 3;
        });
    }
    // Waits until every worker is idle and its completion posted, then drains.
    bool AwaitIdle()
    {
        testsupport::WaitUntil([&] {
            bool busy = false;
            for (const auto& w : services.workers)
                busy = busy || w->IsBusy();
            return !busy && !services.mailbox.IsEmpty();
        });
        vm.DrainHttpCompletions();
        for (const auto& w : services.workers)
            if (w->IsBusy())
                return false;
        return true;
    }
    // The (id, listener) pairs of the queued events without arguments.
    std::vector<std::pair<int32_t, int32_t>> Events()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        const auto words = vm.QueuedWords();
        for (size_t at = 0; at + 2 < words.size();) {
            const size_t count = static_cast<size_t>(words[at]);
            if (at + count + 2 >= words.size())
                break;
            out.emplace_back(words[at + count + 1], words[at + count + 2]);
            at += count + 3;
        }
        return out;
    }

    HttpServices services;
    SceneContext scene{services};
    CClassVM vm;
    FakeNativeHost host;
    bool loaded = false;
};

}  // namespace vmtest
