// The natives' dispatch: the built bodies by id, the natives a test gives a machine in their
// place, and the fault of an id without a body.
#include <vector>

#include "core/string8.h"
#include "vm/class_vm.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"

namespace {

constexpr NativeBody kBuiltNatives[kLastNativeId + 1] = {
#include "vm/native_bodies.inc"
};

}  // namespace

NativeBody FindNativeBody(int32_t id)
{
    if (id < 0 || id > kLastNativeId || !kNativeTable[id].name)
        return nullptr;
    return kBuiltNatives[id];
}

void CVMThread::TakeNatives()
{
    const bool installed = machine_.InstalledNatives() != nullptr;
    dispatch_ = kBuiltNatives;
    dispatchSize_ = installed ? 0 : static_cast<uint32_t>(std::size(kBuiltNatives));
}

bool CVMThread::CallMissingBody(CVMThread& thread)
{
    return thread.CallNativeRarely(thread.nativeId_);
}

// Natives a test gave the machine, which come first, and the fault of a missing native: kept out
// of line, so that the inline path stays a table call.
__attribute__((noinline)) bool CVMThread::CallNativeRarely(int32_t id)
{
    if (const std::vector<Native>* natives = machine_.InstalledNatives();
        natives && id >= 0 && id < static_cast<int32_t>(natives->size()) && (*natives)[static_cast<size_t>(id)])
        return (*natives)[static_cast<size_t>(id)](*this);
    if (const NativeBody body = FindNativeBody(id))
        return body(*this);
    return MissingNative(id);
}

bool CVMThread::MissingNative(int32_t id)
{
    machine_.Fault(CString8::Formatted("native function missing, id = %d", id).CStr());
    return false;
}
