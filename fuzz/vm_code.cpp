// Bytecode: arbitrary bytes as the code section of a fixed class-file skeleton. The input's first
// bytes choose the start offset and each method's code offset, locals and argument count; two
// classes share the methods through their virtual tables, every event maps to a slot. The
// machine starts, an object of each class gets a thread, input events are posted and a few
// ticks run. The machine has no instruction budget by design: the fuzzer's engine owner
// answers "quitting" after a fixed number of the interpreter's questions for one input (asked
// after calls and faults and every 256 backward jumps), so every loop ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/folder_services.h"
#include "fuzz/package_folder.h"
#include "scene/scene_context.h"
#include "tests/support/test_natives.h"
#include "vm/class_vm.h"

namespace {

constexpr int kMethods = 8;
constexpr int kSlots = 4;
constexpr int kHeader = 2 + kMethods * 4;
constexpr int64_t kQuitQuestions = 400;

class Services : public fuzz::FolderServices {
public:
    explicit Services(const std::string& folder) : FolderServices(folder, 1 << 12, 256, 16) {}
    void Fail(const char*) override { quitting = true; }
    void RequestQuit(int32_t) override { quitting = true; }
    // The interpreter asks after calls and faults and every 256 backward jumps: the budget
    // counts the questions.
    bool IsQuitting() const override { return quitting || ++asked > kQuitQuestions; }
    int32_t RunExclusiveTask() override { return 0; }

    bool quitting = false;
    mutable int64_t asked = 0;
};

void U8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void U16(std::vector<uint8_t>& out, uint32_t v)
{
    U8(out, v);
    U8(out, v >> 8);
}
void U32(std::vector<uint8_t>& out, uint32_t v)
{
    U16(out, v);
    U16(out, v >> 16);
}

std::vector<uint8_t> Skeleton(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> f = {'K', 'B', 'I', 'N', 0, 0};
    U32(f, 8);                                // global words
    U32(f, uint32_t{data[0]} | (uint32_t{data[1]} << 8));  // start offset
    const char pool[] = "pool\0text\0";
    U32(f, sizeof pool);
    f.insert(f.end(), pool, pool + sizeof pool);
    U16(f, 2);  // class 1, and class 2 derived from it
    for (uint32_t super : {0u, 1u}) {
        U16(f, super);
        U16(f, 10);
        U32(f, 0);
    }
    U16(f, 2);
    for (int table = 0; table < 2; ++table) {
        U16(f, kSlots);
        for (int s = 0; s < kSlots; ++s)
            U16(f, static_cast<uint32_t>(1 + (table * kSlots + s) % (kMethods + 1)));
    }
    U16(f, 25);  // event map: every event to some slot
    for (uint32_t e = 0; e < 25; ++e)
        U16(f, e % kSlots);
    U16(f, 47);  // well-known fields 41 to 46 in words 1 to 6, the rest in word 7
    for (uint32_t k = 0; k < 47; ++k)
        U16(f, k >= 41 ? k - 40 : 7);
    U16(f, kMethods + 1);
    for (int m = 0; m < kMethods; ++m) {
        const uint8_t* h = data + 2 + m * 4;
        U32(f, uint32_t{h[0]} | (uint32_t{h[1]} << 8));
        U16(f, h[2] & 15);
        U8(f, 1 + (h[3] & 3));
        U8(f, 0);
    }
    U32(f, 11);  // the blocking native of the test registry
    U16(f, 0);
    U8(f, 2);
    U8(f, 4);
    U32(f, static_cast<uint32_t>(size - kHeader));
    f.insert(f.end(), data + kHeader, data + size);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < static_cast<size_t>(kHeader))
        return 0;
    const std::vector<uint8_t> image = Skeleton(data, size);
    const std::string& folder = fuzz::WritePackageFile("allscripts1.bin", image.data(), image.size());
    static Services services(folder);
    static testsupport::TestNatives natives;
    static bool once = [] {
        natives.SetBlocking(11, 6, 1, [](const std::vector<int32_t>& a) { return a[0]; });
        return true;
    }();
    (void)once;
    services.quitting = false;
    services.asked = 0;
    SceneContext scene(services);
    CClassVM vm;
    natives.InstallOn(vm);
    vm.Attach(scene);
    if (!vm.Init(scene))
        return 0;
    for (int32_t cls : {1, 2, 1, 2}) {
        const int32_t object = vm.NewObject(cls);
        vm.StartThread(object, cls, 24);
    }
    for (int tick = 0; tick < 4 && !services.quitting; ++tick) {
        vm.PostKeyPressed(tick);
        vm.PostPointerPressed(0, tick, 2 * tick);
        vm.PostNativeEvent21(vm.GetFocusListener(), tick);
        vm.Tick();
    }
    return 0;
}
