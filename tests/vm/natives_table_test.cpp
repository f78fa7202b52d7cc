// The native id list against the dispatch: every registered body leaves the stack height the
// list gives, and ids without a body end the program.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/vm/vm_rig.h"
#include "vm/natives/native_support.h"

namespace {

using vmtest::VmRig;

TEST(NativeList, IdsNamesAndKinds)
{
    int live = 0, constantOrInert = 0;
    std::set<std::string> names;
    std::set<int32_t> blocking;
    for (int32_t id = 0; id <= kLastNativeId; ++id) {
        const NativeInfo& n = kNativeTable[id];
        if (!n.name)
            continue;
        ++live;
        const std::string name = n.name;
        if (name.starts_with("constant") || name.starts_with("inert")) {
            ++constantOrInert;
            EXPECT_EQ(name.substr(name.find_first_of("0123456789")), std::to_string(id)) << name;
            EXPECT_LE(n.pushes, 1);
            EXPECT_EQ(n.pushes, name.starts_with("constant") ? 1 : 0) << name;
        }
        if (n.blocks == NativeBlocks::kYes)
            blocking.insert(id);
        // One native answers ids 19 to 22; every other name is the id's own.
        if (name != "arrayCopy") {
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
    EXPECT_EQ(live, 328);
    EXPECT_EQ(live - 3, 325);  // bodies: 19 to 22 share one
    EXPECT_EQ(constantOrInert, 83);
    EXPECT_EQ(blocking, (std::set<int32_t>{11, 75, 139}));
    EXPECT_EQ(kNativeTable[0].name, nullptr);
    EXPECT_EQ(kNativeTable[4].name, nullptr);
    EXPECT_EQ(native_id::arrayCopy, 19);
    EXPECT_EQ(native_id::constant13, 13);
}

// Every native of the list has a body (the build refuses a missing one) and only those.
TEST(NativeList, FamiliesAgreeWithTheList)
{
    for (int32_t id = 0; id <= kLastNativeId + 1; ++id) {
        const bool listed = id <= kLastNativeId && kNativeTable[id].name;
        EXPECT_EQ(FindNativeBody(id) != nullptr, listed) << id;
    }
    EXPECT_EQ(FindNativeBody(-1), nullptr);
    EXPECT_EQ(FindNativeBody(native_id::arrayCopy), FindNativeBody(native_id::arrayCopy + 3));
}

struct NativeStack : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.Load()); }

    VmRig rig;
};

// Each body called on a prepared stack (a guard, then its arguments as zeros: null objects, empty
// strings, slot 0) removes exactly its arguments and leaves at most its one result; a blocking
// body pushes its arguments back on the first call and takes them on the second.
TEST_F(NativeStack, EveryBodyLeavesTheListedHeight)
{
    constexpr int32_t kGuard = 0x5EA1ED;
    int built = 0;
    for (int32_t id = 1; id <= kLastNativeId; ++id) {
        const NativeBody body = FindNativeBody(id);
        if (!body)
            continue;
        ++built;
        const NativeInfo& n = kNativeTable[id];
        rig.scene.task.Reset();
        CVMThread t(rig.vm, 0, 0, 0, 64);
        t.Push(kGuard);
        for (int i = 0; i < n.pops; ++i)
            t.Push(0);
        const int32_t base = 1;
        auto check = [&](bool stop, const char* call) {
            const int32_t pushed = t.sp - base;
            if (n.pushes < 0)
                EXPECT_TRUE(pushed == 0 || pushed == 1) << n.name << " " << call;
            else
                EXPECT_EQ(pushed, n.pushes) << n.name << " " << call;
            EXPECT_EQ(t.stack[0], kGuard) << n.name;
            if (n.blocks == NativeBlocks::kNo) {
                EXPECT_FALSE(stop) << n.name;
            }
            if (n.blocks == NativeBlocks::kStop) {
                EXPECT_TRUE(stop) << n.name;
            }
        };
        if (n.blocks == NativeBlocks::kYes) {
            ASSERT_TRUE(t.CallNative(id)) << n.name;
            EXPECT_EQ(t.sp, base + n.pops) << n.name << " first call";
            rig.scene.task.pending = false;
            rig.scene.task.resumed = true;
            EXPECT_FALSE(t.CallNative(id)) << n.name;
            check(false, "second call");
            EXPECT_FALSE(rig.scene.task.resumed) << n.name;
        } else {
            check(t.CallNative(id), "call");
        }
        rig.services.faults.clear();
    }
    EXPECT_GT(built, 0);
}

TEST_F(NativeStack, AnIdWithoutANativeEndsTheProgram)
{
    for (int32_t id : {0, 4, 16, 64, 299, 702, -1}) {
        CVMThread t(rig.vm, 0, 0, 0, 8);
        EXPECT_FALSE(t.CallNative(id));
        EXPECT_EQ(rig.TakeFault(), "native function missing, id = " + std::to_string(id));
    }
}

// The dispatch has a body for every id; those without a native fault as an id past the table.
TEST_F(NativeStack, EveryGapInTheDispatchFaults)
{
    int gaps = 0;
    for (int32_t id = 0; id <= kLastNativeId; ++id) {
        if (FindNativeBody(id))
            continue;
        ++gaps;
        CVMThread t(rig.vm, 0, 0, 0, 8);
        EXPECT_FALSE(t.CallNative(id));
        EXPECT_EQ(rig.TakeFault(), "native function missing, id = " + std::to_string(id));
    }
    EXPECT_GT(gaps, 0);
}

// Push, Pop and the block forms at every sp around a stack's ends, for stacks of 0 to 3 words:
// a block taken and replaced by one word leaves what its single pops and a push leave, and a
// block the stack does not hold is refused with nothing changed.
TEST_F(NativeStack, BlockFormsAgreeWithSinglePopsAndPushes)
{
    for (int32_t size = 0; size <= 3; ++size) {
        for (int32_t sp = -1; sp <= size + 1; ++sp) {
            const std::string at = "size " + std::to_string(size) + " sp " + std::to_string(sp);
            {
                CVMThread t(rig.vm, 0, 0, 0, size);
                t.sp = sp;
                EXPECT_EQ(t.Push(7), sp >= 0 && sp < size) << at;
                EXPECT_EQ(rig.TakeFault(), sp >= 0 && sp < size ? "" : "VM stack overflow") << at;
                t.sp = sp;
                int32_t v = -1;
                EXPECT_EQ(t.Pop(v), sp >= 1 && sp <= size) << at;
                EXPECT_EQ(rig.TakeFault(), sp >= 1 && sp <= size ? "" : "VM stack underflow") << at;
            }
            for (int32_t count = 1; count <= 3; ++count) {
                const std::string what = at + " count " + std::to_string(count);
                CVMThread plain(rig.vm, 0, 0, 0, size);
                CVMThread block(rig.vm, 0, 0, 0, size);
                for (int32_t i = 0; i < size; ++i)
                    plain.stack[static_cast<size_t>(i)] = block.stack[static_cast<size_t>(i)] = 10 + i;
                plain.sp = block.sp = sp;
                const int32_t* top = nullptr;
                const bool held = block.PeekBlock(count, top);
                EXPECT_EQ(held, sp >= count && sp <= size) << what;
                if (!held) {
                    EXPECT_EQ(block.sp, sp) << what;
                    continue;
                }
                std::vector<int32_t> popped(static_cast<size_t>(count));
                for (int32_t i = count; i-- > 0;)
                    ASSERT_TRUE(plain.Pop(popped[static_cast<size_t>(i)])) << what;
                EXPECT_EQ(std::vector<int32_t>(top, top + count), popped) << what;
                plain.Push(99);
                block.ReplaceBlock(count, 99);
                EXPECT_EQ(block.sp, plain.sp) << what;
                EXPECT_EQ(block.stack, plain.stack) << what;
                EXPECT_EQ(rig.TakeFault(), "") << what;
                block.sp = sp;
                ASSERT_TRUE(block.PopBlock(count, top)) << what;
                EXPECT_EQ(block.sp, sp - count) << what;
                EXPECT_EQ(top, block.stack.data() + block.sp) << what;
            }
        }
    }
}

TEST_F(NativeStack, InstalledNativesComeFirst)
{
    CClassVM::InstalledNativeTable natives(native_id::constant323 + 1);
    natives[native_id::constant323] = [](CVMThread& t) { return t.Push(99), false; };
    rig.vm.InstallNatives(&natives);
    CVMThread t(rig.vm, 0, 0, 0, 8);
    t.CallNative(native_id::constant323);
    t.CallNative(native_id::nextRandom);  // an id the table leaves empty runs the built body
    rig.vm.InstallNatives(nullptr);
    CVMThread built(rig.vm, 0, 0, 0, 8);
    built.CallNative(native_id::constant323);
    ASSERT_EQ(t.sp, 2);
    EXPECT_EQ(t.stack[0], 99);
    ASSERT_EQ(built.sp, 1);
    EXPECT_EQ(built.stack[0], 1);
    // Another machine never sees the table.
    VmRig other;
    ASSERT_TRUE(other.Load());
    rig.vm.InstallNatives(&natives);
    CVMThread elsewhere(other.vm, 0, 0, 0, 8);
    elsewhere.CallNative(native_id::constant323);
    rig.vm.InstallNatives(nullptr);
    ASSERT_EQ(elsewhere.sp, 1);
    EXPECT_EQ(elsewhere.stack[0], 1);
}

}  // namespace
