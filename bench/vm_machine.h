// A machine started on a bench package (CORVELLO_BENCH_FIXTURE, defined per bench) whose methods
// a bench runs to their return, as a callback would.
#pragma once

#include <cstdlib>

#include "graphics/graphics.h"
#include "host/files.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace benchvm {

// Paths lead into the bench package.
class FixturePaths : public testsupport::NullEngineServices {
public:
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(CORVELLO_BENCH_FIXTURE, format, args, argCount);
    }
};

class Services : public FixturePaths {
public:
    Services()
    {
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        settings.Load(PackageFiles::kSkip, CString8(CORVELLO_BENCH_FIXTURE "\\_set.bin"), PackScreenRgb);
    }
};

struct Machine {
    Machine()
    {
        vm.Attach(scene);
        if (!vm.Init(scene))
            std::abort();
        vm.Tick();  // the main code
    }
    // Runs a method of no arguments with local 1 = n as a callback would, to its return.
    void RunMethod(int32_t method, int32_t n)
    {
        const VmMethod* m = vm.GetMethod(method);
        thread.sp = 0;
        thread.Push(-2);
        thread.Push(0);
        thread.Push(0);
        thread.fp = thread.sp;
        thread.sp += m->locals;
        thread.stack[static_cast<size_t>(thread.fp)] = 0;
        thread.stack[static_cast<size_t>(thread.fp) + 1] = n;
        thread.pc = static_cast<int32_t>(m->code);
        vm.RunThread(thread);
    }

    Services services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 64};
};

}  // namespace benchvm
