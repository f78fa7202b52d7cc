/*
 * Holds one atomic pointer to the installed source and forwards file lookups to it. A lookup loads
 * the pointer once, so a concurrent change cannot turn it null between the check and the call.
 */
#include "core/netpack_source.h"

#include <atomic>

#include "core/memory.h"

namespace {
std::atomic<NetpackSource*> installedSource{nullptr};
}

void SetNetpackSource(NetpackSource* source)
{
    installedSource.store(source);
}

NetpackSource* GetNetpackSource()
{
    return installedSource.load();
}

bool ReadNetpackFile(int packageId, const CString8& name, uint8_t** block,
                     int* length)
{
    NetpackSource* source = installedSource.load();
    if (!source || !block || !length)
        return false;
    uint8_t* data = nullptr;
    int size = 0;
    if (!source->ReadFile(packageId, name, &data, &size))
        return false;
    // Success with nothing in it counts as failure; the outputs stay untouched.
    if (!data || size <= 0) {
        FreeBlock(data);
        return false;
    }
    *block = data;
    *length = size;
    return true;
}
