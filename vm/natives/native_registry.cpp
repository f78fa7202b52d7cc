// The dispatch table of the natives, built once from the families and checked against the id
// table.
#include <array>

#include "core/string8.h"
#include "vm/natives/native_support.h"

namespace {

// Gathers the bodies of the families into one array indexed by native id, so that a lookup costs a
// range check and an index. A rejected entry leaves a message in the error list and the rest are
// still taken in. The first accessor that needs the table builds it, and later calls share it.
struct Registry {
    std::array<NativeBody, kLastNativeId + 1> bodies{};
    std::vector<std::string> errors;

    Registry()
    {
        const std::span<const NativeEntry> families[] = {
#define CORVELLO_NATIVE_FAMILY(family) family##Natives(),
#include "vm/natives/native_families.inc"
#undef CORVELLO_NATIVE_FAMILY
        };
        for (std::span<const NativeEntry> family : families) {
            for (const NativeEntry& e : family) {
                // The range tests come first because they guard the index into kNativeTable.
                if (e.id < 1 || e.id > kLastNativeId || !kNativeTable[e.id].name || !e.body) {
                    errors.push_back(CString8::Formatted("native %d has no row in the table", e.id).CStr());
                } else if (bodies[static_cast<size_t>(e.id)]) {
                    // The body registered first stays in place.
                    errors.push_back(CString8::Formatted("native %d registered twice", e.id).CStr());
                } else {
                    bodies[static_cast<size_t>(e.id)] = e.body;
                }
            }
        }
    }
};

const Registry& TheRegistry()
{
    // Built on first use, and once even if several threads arrive together.
    static const Registry registry;
    return registry;
}

}  // namespace

NativeBody FindNativeBody(int32_t id)
{
    if (id < 1 || id > kLastNativeId)
        return nullptr;
    return TheRegistry().bodies[static_cast<size_t>(id)];
}

std::span<const NativeBody> NativeBodies()
{
    return TheRegistry().bodies;
}

const std::vector<std::string>& NativeRegistryErrors()
{
    return TheRegistry().errors;
}
