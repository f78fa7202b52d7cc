// The class file: arbitrary bytes as "allscripts1.bin". A file that loads has every class tested
// against every class, every slot looked up, every pool offset read and an object of each class
// made (the first classes of a large file).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/folder_services.h"
#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"

namespace {

constexpr int32_t kMaxClasses = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::WritePackageFile("allscripts1.bin", data, size);
    static fuzz::FolderServices services(folder, 1 << 16, 1024);
    static SceneContext scene(services);
    CClassVM vm;
    vm.Attach(scene);
    if (!vm.LoadClassFile("allscripts1.bin"))
        return 0;
    const int32_t classes = std::min(vm.ClassCount(), kMaxClasses);
    std::vector<int32_t> objects;
    for (int32_t c = 0; c <= classes + 1; ++c)
        objects.push_back(vm.NewObject(c));
    for (int32_t ref : objects) {
        for (int32_t c = 0; c <= classes + 1; ++c)
            vm.InstanceDepth(ref, c);
        const int32_t cls = CClassVM::ClassIdOf(ref);
        const std::vector<uint16_t>* table = vm.VirtualTable(cls);
        const int32_t slots = table ? static_cast<int32_t>(std::min<size_t>(table->size(), 256)) : 0;
        for (int32_t slot = -1; slot <= slots; ++slot) {
            vm.getVirtualMethodInfo(ref, slot);
            vm.getSuperMethodInfo(ref, slot);
        }
        vm.IsValidReference(ref);
    }
    for (int32_t m = 0; m <= std::min(vm.MethodCount(), 256) + 1; ++m)
        vm.GetMethod(m);
    for (int32_t offset = -1; offset <= static_cast<int32_t>(vm.Pool().size()); ++offset)
        vm.GetPoolString(offset);
    for (int32_t ref : objects) {
        if (ref > 0)
            vm.deleteObject(ref);
    }
    return 0;
}
