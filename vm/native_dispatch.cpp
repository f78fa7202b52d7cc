// The natives' dispatch: the built bodies installed at start-up, the natives a test installs in
// their place, and the fault of an id without a body.
#include <vector>

#include "core/string8.h"
#include "vm/class_vm.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"

namespace {

const std::vector<CVMThread::Native>* gNatives = nullptr;

}  // namespace

void CVMThread::SetNatives(const std::vector<Native>* natives)
{
    gNatives = natives;
    // The built bodies with the gaps filled, made once (the first call is before main).
    static const std::vector<NativeBody> dispatch = [] {
        const std::span<const NativeBody> bodies = NativeBodies();
        std::vector<NativeBody> filled(bodies.begin(), bodies.end());
        for (NativeBody& body : filled)
            if (!body)
                body = CallMissingBody;
        return filled;
    }();
    dispatch_ = dispatch.data();
    dispatchSize_ = natives ? 0 : static_cast<uint32_t>(dispatch.size());
}

bool CVMThread::CallMissingBody(CVMThread& thread)
{
    return thread.CallNativeRarely(thread.nativeId_);
}

namespace {

// Installs the built dispatch before main; a native called earlier still finds its body through
// the slow path.
[[maybe_unused]] const bool gDispatchInstalled = (CVMThread::SetNatives(nullptr), true);

}  // namespace

// Natives a test installed, which come first, a call before the dispatch is installed, and the
// fault of a missing native: kept out of line, so that the inline path stays a table call.
__attribute__((noinline)) bool CVMThread::CallNativeRarely(int32_t id)
{
    if (gNatives && id >= 0 && id < static_cast<int32_t>(gNatives->size()) && (*gNatives)[static_cast<size_t>(id)])
        return (*gNatives)[static_cast<size_t>(id)](*this);
    if (const NativeBody body = FindNativeBody(id))
        return body(*this);
    return MissingNative(id);
}

bool CVMThread::MissingNative(int32_t id)
{
    machine_.Fault(CString8::Formatted("native function missing, id = %d", id).CStr());
    return false;
}
