// What the listener of the engine_vm package logged: one entry per event it received, the id
// and up to three arguments (0 where the event has fewer).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vm/class_vm.h"

namespace machinelog {

constexpr int32_t kCount = 0, kLog = 1, kSuspends = 2, kResumes = 3, kKeys = 4, kPointers = 5;

using Entry = std::array<int32_t, 4>;

inline std::vector<Entry> Logged(CClassVM& vm)
{
    std::vector<Entry> entries;
    const int32_t log = vm.GetGlobal(kLog);
    const int32_t words = vm.GetGlobal(kCount);
    for (int32_t i = 0; i + 3 < words; i += 4)
        entries.push_back({vm.GetIntArrayElement(log, i), vm.GetIntArrayElement(log, i + 1),
                           vm.GetIntArrayElement(log, i + 2), vm.GetIntArrayElement(log, i + 3)});
    return entries;
}

// Forgets what was logged so far.
inline void Clear(CClassVM& vm)
{
    vm.SetGlobal(kCount, 0);
}

}  // namespace machinelog
