/*
 * Loads class files into a CClassVM and checks the tables, the heap and the constant arrays that
 * result. Each test makes its own VmRig, and its Load() must succeed before the heap and the
 * global object exist. The tests then read tables, globals and array elements back through the
 * machine. Failure shows in three ways: a refused class file returns false, a malformed constant
 * array returns 0 with an error in the log, and a runtime error is collected as a fault that
 * rig.services.faults or TakeFault() exposes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"

namespace {

using vmtest::VmRig;

TEST(ClassFile, EverySectionLoads)
{
    VmRig rig;
    ASSERT_TRUE(rig.Load());
    CClassVM& vm = rig.vm;
    EXPECT_EQ(vm.ReservedByte(0), 3);
    EXPECT_EQ(vm.ReservedByte(1), 4);
    EXPECT_EQ(vm.GlobalWords(), 100u);
    EXPECT_EQ(vm.StartOffset(), 0u);
    EXPECT_EQ(vm.ClassCount(), 7);
    // Classes are numbered from 1, so with 7 of them both 0 and 8 lie outside the range and give
    // null. That lookup raises no fault, as the last check of this test confirms.
    EXPECT_EQ(vm.ClassAt(2)->superclass, 1);
    EXPECT_EQ(vm.ClassAt(2)->objectWords, 4);
    EXPECT_EQ(vm.ClassAt(0), nullptr);
    EXPECT_EQ(vm.ClassAt(8), nullptr);
    EXPECT_EQ(vm.VirtualTableCount(), 2);
    EXPECT_EQ(*vm.VirtualTable(2), (std::vector<uint16_t>{3, 5}));
    EXPECT_EQ(vm.EventMap(), (std::vector<uint16_t>{0, 0, 0, 1}));
    EXPECT_EQ(vm.WellKnownMap().size(), 91u);
    EXPECT_EQ(vm.MethodCount(), 5);
    const VmMethod* native = vm.GetMethod(1);
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->IsNative());
    EXPECT_EQ(native->code, 1u);
    const VmMethod* draw = vm.GetMethod(5);
    EXPECT_FALSE(draw->IsNative());  // flags 0xf0: only bit 2 counts
    EXPECT_EQ(draw->locals, 2);
    EXPECT_EQ(draw->argumentCount, 3);
    EXPECT_EQ(vm.Code().size(), 19u);
    EXPECT_EQ(vm.GetPoolString(0), CString8("Hello"));
    // The runtime: the global object is the first block.
    EXPECT_EQ(vm.GetGlobalObject(), 1);
    EXPECT_EQ(vm.Heap()->SizeOf(1), 100);
    // The capacity is the file's 100 global words plus the rig's default heap of 4096 words.
    EXPECT_EQ(vm.Heap()->Capacity(), 100 + 4096);
    EXPECT_TRUE(rig.services.faults.empty());
}

// Empty tables are a valid file: the load succeeds and still builds a runtime, whose global object
// has 0 words. Looking up method 0 returns null and also raises a fault, whereas looking up class
// 0 just returns null.
TEST(ClassFile, EveryCountZeroLoadsEmptyTables)
{
    VmRig rig;
    ASSERT_TRUE(rig.Load("empty.bin"));
    CClassVM& vm = rig.vm;
    EXPECT_EQ(vm.ClassCount(), 0);
    EXPECT_EQ(vm.MethodCount(), 0);
    EXPECT_EQ(vm.VirtualTableCount(), 0);
    EXPECT_TRUE(vm.EventMap().empty());
    EXPECT_TRUE(vm.WellKnownMap().empty());
    EXPECT_TRUE(vm.Pool().empty());
    EXPECT_TRUE(vm.Code().empty());
    EXPECT_TRUE(vm.HasRuntime());
    EXPECT_EQ(vm.Heap()->SizeOf(vm.GetGlobalObject()), 0);
    // Number 0 is never a class, table or method.
    EXPECT_EQ(vm.ClassAt(0), nullptr);
    EXPECT_EQ(vm.GetMethod(0), nullptr);
    EXPECT_EQ(rig.TakeFault(), "invalid method id 0");
}

// A load drops the previous class file even when the new one is refused, so a failure leaves no
// classes and no runtime. The good file is loaded again in between so that the missing-file case
// also starts from a live runtime.
TEST(ClassFile, RefusedFiles)
{
    VmRig rig;
    ASSERT_TRUE(rig.Load());
    EXPECT_FALSE(rig.vm.LoadClassFile("wrong_magic.bin"));
    EXPECT_EQ(rig.vm.ClassCount(), 0);  // the unload happened
    EXPECT_FALSE(rig.vm.HasRuntime());
    ASSERT_TRUE(rig.Load());
    EXPECT_FALSE(rig.vm.LoadClassFile("missing.bin"));
    EXPECT_FALSE(rig.vm.HasRuntime());
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST(ClassFile, EveryCutInsideTheFileIsRefused)
{
    const std::vector<uint8_t> whole = vmtest::ReadBytes(vmtest::FixtureFolder("vm_classes") + "/allscripts1.bin");
    ASSERT_GT(whole.size(), 100u);
    VmRig rig;
    // Each prefix is tried, from 0 bytes to one byte short of the whole file. The same machine
    // takes them all, so the good load afterwards also shows that the refusals left nothing behind
    // that blocks it.
    for (size_t n = 0; n < whole.size(); ++n)
        ASSERT_FALSE(rig.vm.LoadClassImage(std::span(whole.data(), n))) << "cut at " << n;
    EXPECT_TRUE(rig.vm.LoadClassImage(whole));
    std::vector<uint8_t> longer = whole;
    longer.insert(longer.end(), {1, 2, 3});  // anything after the code is ignored
    EXPECT_TRUE(rig.vm.LoadClassImage(longer));
    EXPECT_EQ(rig.vm.Code().size(), 19u);
}

TEST(ClassFile, HugeClaimsAreRefusedBeforeAllocating)
{
    // 30 bytes claiming a 4 GB pool; then counts of classes, tables and code beyond the file.
    std::vector<uint8_t> file = {'K', 'B', 'I', 'N', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    // The pool size sits in bytes 14 to 17, lowest byte first, and reads 0xFFFFFFF0. Padding the
    // file to 30 bytes leaves 12 bytes after it, so the claim has to be compared with what
    // remains.
    file.resize(30, 0);
    VmRig rig;
    EXPECT_FALSE(rig.vm.LoadClassImage(file));
    // Here the pool size is 0 and the next two bytes claim 0xFFFF classes, right where the file
    // ends.
    std::vector<uint8_t> classes = {'K', 'B', 'I', 'N', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_FALSE(rig.vm.LoadClassImage(classes));
}

TEST(ClassFile, RuntimeSizesComeFromTheSettings)
{
    struct Case {
        const char* name;
        int32_t heapWords, ids;
        bool loads;
        // Expected values: the capacity is the fixture's 100 global words plus heapWords, so 1000
        // gives 1100. The id count is clamped to the range 2 to 65536. Both are ignored in the row
        // that must not load.
        int32_t capacity, idCount;
    } cases[] = {
        {"plain", 1000, 50, true, 1100, 50},
        {"negative heap taken as 0", -5, 50, false, 0, 0},  // the global object needs one word more
        {"ids below 2", 1000, 1, true, 1100, 2},
        {"ids above 65536", 1000, 1000000, true, 1100, 65536},
    };
    for (const Case& c : cases) {
        VmRig rig(vmtest::FixtureFolder("vm_classes"), c.heapWords, c.ids);
        EXPECT_EQ(rig.Load(), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(rig.vm.Heap()->Capacity(), c.capacity) << c.name;
            EXPECT_EQ(rig.vm.Heap()->IdCount(), c.idCount) << c.name;
        } else {
            EXPECT_FALSE(rig.vm.HasRuntime()) << c.name;
        }
    }
}

// The limit applies to the sum of global words and heap words. With the default heap of 4096, the
// second value gives 2^26 + 1, one word too many. The first would wrap to 4095 in 32-bit
// arithmetic and look small, so the sum must not be formed that way.
TEST(ClassFile, HeapBeyondTheLimitFailsTheLoad)
{
    std::vector<uint8_t> image = vmtest::ReadBytes(vmtest::FixtureFolder("vm_classes") + "/empty.bin");
    for (uint32_t globals : {0xFFFFFFFFu, (1u << 26) - 4096u + 1u}) {
        // Overwrites the global word count in bytes 6 to 9, lowest byte first: 0x03FFF001 becomes
        // 01 F0 FF 03.
        for (int i = 0; i < 4; ++i)
            image[static_cast<size_t>(6 + i)] = static_cast<uint8_t>(globals >> (8 * i));
        VmRig rig;
        EXPECT_FALSE(rig.vm.LoadClassImage(image)) << globals;
        EXPECT_FALSE(rig.vm.HasRuntime());
    }
}

// The scene's values must be set before Load(), which copies them into the globals. A later
// change, such as the camera moving to -7, reaches the machine through SyncEngineFields().
TEST(ClassFile, EngineFieldsAreCopiedWhenTheRuntimeIsBuilt)
{
    VmRig rig;
    LevelState& level = rig.scene.map;
    level.cameraX = 11;
    level.cameraY = 12;
    level.tileWidth = 16;
    level.tileHeight = 8;
    level.mapWidth = 40;
    level.mapHeight = 30;
    rig.scene.render.frameWidth = 176;
    rig.scene.render.frameHeight = 208;
    ASSERT_TRUE(rig.Load());
    // Pairs of well-known field number and expected value. In this fixture these fields are mapped
    // to the global word of the same number, so GetGlobal() can take the field number directly.
    const int32_t expected[][2] = {{30, 11}, {31, 12}, {34, 16}, {35, 8}, {36, 40},
                                   {37, 30}, {39, 176}, {40, 208}};
    for (const auto& e : expected)
        EXPECT_EQ(rig.vm.GetGlobal(e[0]), e[1]) << e[0];
    level.cameraX = -7;
    rig.vm.SyncEngineFields();
    EXPECT_EQ(rig.vm.GetEngineField(30), -7);
    // The engine's own writes skip quietly: a field beyond the map or beyond the object.
    rig.vm.SetEngineField(500, 1);
    rig.vm.SetEngineField(90, 1);
    EXPECT_EQ(rig.vm.GetEngineField(90), 0);
    EXPECT_TRUE(rig.services.faults.empty());
}

// A global well-known field mapped to word 0 is global word 0: the engine writes it and the
// natives reach it; the fields the map leaves out are written nowhere.
TEST(ClassFile, AGlobalFieldMappedToWordZeroIsWritten)
{
    VmRig rig;
    // Capturing starts before the load, so messages logged while the runtime is built are checked
    // too.
    testsupport::LogCapture log;
    rig.scene.map.cameraY = 12;
    rig.scene.map.tileWidth = 16;
    rig.scene.render.frameWidth = 240;
    rig.scene.render.frameHeight = 320;
    ASSERT_TRUE(rig.Load("global_word0.bin"));
    CClassVM& vm = rig.vm;
    // This file maps field 39 (frame width) to word 0, field 40 (frame height) to word 1 and field
    // 31 (camera y) to word 2.
    EXPECT_EQ(vm.GetGlobal(0), 240);
    EXPECT_EQ(vm.GetGlobal(1), 320);
    EXPECT_EQ(vm.GetGlobal(2), 12);
    rig.scene.render.frameWidth = 176;
    vm.SyncEngineFields();
    EXPECT_EQ(vm.GetGlobal(0), 176);
    EXPECT_EQ(vm.GetEngineField(39), 176);
    const int32_t global = vm.GetGlobalObject();
    EXPECT_EQ(vm.GetWellKnownField(global, 39), 176);
    vm.SetWellKnownField(global, 39, 5);
    EXPECT_EQ(vm.GetGlobal(0), 5);
    EXPECT_EQ(vm.PeekWellKnownField(global, 39), 5);
    // Word 0 holds 5 at this point, so a result of 0 shows that an unmapped field is not mistaken
    // for one mapped to word 0.
    EXPECT_EQ(vm.GetWellKnownField(global, 34), 0);  // left out: not word 0
    EXPECT_EQ(vm.GetGlobal(0), 5);
    EXPECT_TRUE(rig.services.faults.empty());
    EXPECT_EQ(log.All().find("well-known field 39"), std::string::npos) << log.All();
    EXPECT_NE(log.All().find("well-known field 34 is not mapped"), std::string::npos) << log.All();
}

// Constant arrays.

TEST(ConstantArrays, ThreeDimensionsOfBytes)
{
    VmRig rig;
    ASSERT_TRUE(rig.Load());
    CClassVM& vm = rig.vm;
    // The arguments are a byte offset into the array data and the element size in bytes. The data
    // holds a dimension count, then each array's length ahead of its contents. This array takes 4
    // + 4 + 2*4 + 6*4 + 24 = 64 bytes, which is where the int array below starts.
    const int32_t outer = vm.LoadConstantArrayAt(0, 1);
    ASSERT_GT(outer, 0);
    EXPECT_EQ(vm.GetArrayLength(outer), 2);
    // The top byte of an array's first word is its element size. Outer and middle arrays hold the
    // ids of other arrays, hence 4, while the innermost hold bytes, hence 1.
    EXPECT_EQ(static_cast<uint32_t>(vm.Heap()->GetWord(outer, 0)) >> 24, 4u);
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t middle = vm.GetIntArrayElement(outer, i);
        EXPECT_EQ(vm.GetArrayLength(middle), 3);
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t inner = vm.GetIntArrayElement(middle, j);
            EXPECT_EQ(vm.GetArrayLength(inner), 4);
            EXPECT_EQ(static_cast<uint32_t>(vm.Heap()->GetWord(inner, 0)) >> 24, 1u);
            // One header word plus four bytes packed into a second word.
            EXPECT_EQ(vm.Heap()->SizeOf(inner), 2);
            for (int32_t k = 0; k < 4; ++k) {
                // The elements count up from 1, but the last, which would be 24, is -1 to show
                // that bytes are read back with their sign.
                const int32_t expected = (i == 1 && j == 2 && k == 3) ? -1 : 12 * i + 4 * j + k + 1;
                EXPECT_EQ(vm.GetByteArrayElement(inner, k), expected);
            }
        }
    }
    // Elements are stored truncated to the size the instruction names.
    const int32_t shorts = vm.LoadConstantArrayAt(84, 2);
    EXPECT_EQ(vm.GetShortArrayElement(shorts, 0), -300);
    // 40000 does not fit a signed 16-bit element and reads back as 40000 - 65536 = -25536.
    EXPECT_EQ(vm.GetShortArrayElement(shorts, 1), -25536);
    const int32_t ints = vm.LoadConstantArrayAt(64, 4);
    EXPECT_EQ(vm.GetIntArrayElement(ints, 0), 100000);
    EXPECT_TRUE(rig.services.faults.empty());
}

// Each load builds a new array, so writing to one must not change the constants that another load
// returns.
TEST(ConstantArrays, TwoLoadsGiveTwoArrays)
{
    VmRig rig;
    ASSERT_TRUE(rig.Load());
    const int32_t a = rig.vm.LoadConstantArrayAt(64, 4);
    const int32_t b = rig.vm.LoadConstantArrayAt(64, 4);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    rig.vm.SetIntArrayElement(a, 1, 9);
    EXPECT_EQ(rig.vm.GetIntArrayElement(b, 1), -2);
}

// Packs the values as 32-bit words, lowest byte first, the layout of the array data: 256 becomes
// 00 01 00 00.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

TEST(ConstantArrays, AMissingFileIsLookedForOnceAMachine)
{
    testsupport::TempDir dir;
    dir.Put("allscripts1.bin", vmtest::ReadBytes(vmtest::FixtureFolder("vm_classes") + "/allscripts1.bin"));
    VmRig rig(dir.Path());
    ASSERT_TRUE(rig.Load());
    // Counts the attempts to open the array file by the log lines that begin with the open call
    // and name that file.
    const auto lookups = [](const testsupport::LogCapture& log) {
        return log.Count([](const std::string& line) {
            return line.rfind("CEngineFile::Open(", 0) == 0 && line.find("allscripts1.arr") != std::string::npos;
        });
    };
    {
        testsupport::LogCapture log;
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(rig.vm.LoadConstantArrayAt(0, 4), 0);
        EXPECT_EQ(lookups(log), 1) << log.All();
        // A file that appears later is not seen by this machine.
        dir.Put("allscripts1.arr", U32s({1, 2, 7, 8}));
        EXPECT_EQ(rig.vm.LoadConstantArrayAt(0, 4), 0);
        EXPECT_EQ(lookups(log), 1);
    }
    // The next machine looks again.
    ASSERT_TRUE(rig.Load());
    // The data {1, 2, 7, 8} is one dimension of two elements, 7 and 8, so element 1 is 8.
    const int32_t a = rig.vm.LoadConstantArrayAt(0, 4);
    ASSERT_GT(a, 0);
    EXPECT_EQ(rig.vm.GetIntArrayElement(a, 1), 8);
}

// A malformed array must return 0, log an error and leave the heap's top and highest id as they
// were. In the bad inner count case the first inner array, {5}, is well formed and the error comes
// only with the second, so blocks made up to then have to be given back. None of these cases
// raises a fault.
TEST(ConstantArrays, BadArraysLeaveNoBlockBehind)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t offset, size;
    } cases[] = {
        {"no dimensions", U32s({0, 1, 5}), 0, 4},
        {"256 dimensions", U32s({256, 1, 5}), 0, 4},
        {"a count beyond the data", U32s({1, 3, 5, 6}), 0, 4},
        {"an inner count beyond the data", U32s({2, 2, 1, 5, 1000, 1}), 0, 4},
        {"a huge count", U32s({3, 0xFFFFFFFF}), 0, 1},
        {"an offset past the end", U32s({1, 0}), 8, 4},
        {"an offset inside the last word", U32s({1, 0}), 5, 4},
        {"a negative offset", U32s({1, 0}), -4, 4},
        {"a short count field", {1, 0, 0, 0, 1, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        dir.Put("allscripts1.bin", vmtest::ReadBytes(vmtest::FixtureFolder("vm_classes") + "/allscripts1.bin"));
        dir.Put("allscripts1.arr", c.bytes);
        VmRig rig(dir.Path());
        ASSERT_TRUE(rig.Load());
        testsupport::LogCapture log;
        const int32_t top = rig.vm.Heap()->Top();
        const int32_t highest = rig.vm.Heap()->HighestId();
        EXPECT_EQ(rig.vm.LoadConstantArrayAt(c.offset, c.size), 0) << c.name;
        EXPECT_EQ(rig.vm.Heap()->Top(), top) << c.name;
        EXPECT_EQ(rig.vm.Heap()->HighestId(), highest) << c.name;
        EXPECT_TRUE(log.Saw(kLogError, "invalid constant array at offset " + std::to_string(c.offset))) << c.name;
        EXPECT_TRUE(rig.services.faults.empty()) << c.name;
    }
}

TEST(ConstantArrays, EmptyInnerArraysAndAFullHeap)
{
    testsupport::TempDir dir;
    dir.Put("allscripts1.bin", vmtest::ReadBytes(vmtest::FixtureFolder("vm_classes") + "/allscripts1.bin"));
    // Two arrays in a row: bytes 0 to 15 describe two empty inner arrays, and from offset 16 comes
    // one dimension of 300 bytes.
    std::vector<uint8_t> arrays = U32s({2, 2, 0, 0, 1, 300});
    arrays.resize(arrays.size() + 300, 0);
    dir.Put("allscripts1.arr", arrays);
    VmRig rig(dir.Path(), 40);  // room for a few small arrays only
    ASSERT_TRUE(rig.Load());
    const int32_t a = rig.vm.LoadConstantArrayAt(0, 4);
    ASSERT_GT(a, 0);
    EXPECT_EQ(rig.vm.GetArrayLength(rig.vm.GetIntArrayElement(a, 1)), 0);
    // 300 bytes need 75 words plus the header word. The data itself is valid, so this failure is
    // an allocation fault and not an invalid array.
    EXPECT_EQ(rig.vm.LoadConstantArrayAt(16, 1), 0);  // 76 words do not fit
    EXPECT_EQ(rig.TakeFault(), "Allocation of memory failed.");
}

}  // namespace
