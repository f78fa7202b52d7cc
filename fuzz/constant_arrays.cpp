// The constant-array file: arbitrary bytes as "allscripts1.arr", loaded at several offsets and
// element sizes; after each load the heap's blocks lie inside it without overlapping, and a
// compaction leaves top at the sum of the live sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/folder_services.h"
#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"

namespace {

// A class file with a global object of 4 words and nothing else.
const uint8_t kEmptyProgram[] = {'K', 'B', 'I', 'N', 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void CheckHeap(CObjectHeap& heap)
{
    std::vector<std::pair<int32_t, int32_t>> blocks;
    int64_t live = 0;
    for (int32_t id = 1; id <= heap.HighestId(); ++id) {
        if (heap.IsValidId(id)) {
            blocks.emplace_back(heap.StartOf(id), heap.SizeOf(id));
            live += heap.SizeOf(id);
        }
    }
    std::sort(blocks.begin(), blocks.end());
    int64_t end = 0;
    for (const auto& [start, words] : blocks) {
        if (start < end || int64_t{start} + words > heap.Top())
            std::abort();
        end = int64_t{start} + words;
    }
    if (heap.Top() >= heap.Capacity())
        std::abort();
    heap.Compact();
    if (heap.Top() != live)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::WritePackageFile("allscripts1.arr", data, size);
    static fuzz::FolderServices services(folder, 1 << 15, 2048);
    static SceneContext scene(services);
    CClassVM vm;
    vm.Attach(scene);
    if (!vm.LoadClassImage(kEmptyProgram))
        std::abort();
    // Offsets: the start, a few words in, and one the input names in its last bytes.
    int32_t named = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        named |= static_cast<int32_t>(data[size - 1 - i]) << (8 * i);
    const int32_t offsets[] = {0, 4, 8, 12, named, static_cast<int32_t>(size) - 8};
    for (int32_t offset : offsets) {
        for (int32_t elementSize : {1, 2, 4}) {
            const int32_t array = vm.LoadConstantArrayAt(offset, elementSize);
            CheckHeap(*vm.Heap());
            if (array > 0 && vm.GetArrayLength(array) > 0)
                vm.GetArrayElement(array, 0, static_cast<int32_t>(static_cast<uint32_t>(vm.Heap()->GetWord(array, 0)) >> 24));
            if (array > 0)
                vm.FreeArray(array);
        }
    }
    return 0;
}
