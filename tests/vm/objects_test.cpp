/*
 * Checks how the class machine handles objects, fields, method lookups and arrays, using the
 * classes of a small test program. A reference carries a class id above a 16-bit heap id, and word
 * 0 of the block holds the class id of an object or the header of an array; the checked accesses
 * compare these before they touch a word. A refused operation reports a fault text, which the
 * tests take after the call so that the next case starts with none. Three suites share one
 * fixture, each test with a machine of its own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/log_capture.h"
#include "tests/vm/vm_rig.h"

namespace {

using testsupport::LogCapture;
using vmtest::VmRig;

// Classes of the test program.
constexpr int32_t kBase = 1, kSub = 2, kEmpty = 3, kLoop1 = 4, kLoop2 = 5, kDangling = 6, kGrand = 7;

// Objects, Methods and Arrays are aliases of this type, which gives each suite its own name in the
// results with the same set-up. As vm refers into rig, rig has to be declared first.
struct Loaded : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.Load()); }
    VmRig rig;
    CClassVM& vm = rig.vm;
};

using Objects = Loaded;

TEST_F(Objects, NewObjectWritesItsClassIntoWordZero)
{
    // The class id appears twice, in the upper half of the reference and in word 0 of the block.
    // Later checks rely on the two agreeing. The remaining words start at 0.
    const int32_t ref = vm.NewObject(kSub);
    EXPECT_EQ(CClassVM::ClassIdOf(ref), kSub);
    EXPECT_EQ(vm.Heap()->SizeOf(CClassVM::HeapIdOf(ref)), 4);
    EXPECT_EQ(vm.getField(ref, 0), kSub);
    EXPECT_EQ(vm.getField(ref, 3), 0);
    vm.setField(ref, 3, -9);
    EXPECT_EQ(vm.getField(ref, 3), -9);
    EXPECT_TRUE(vm.IsValidReference(ref));
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Objects, ClassWithoutWordsStillHoldsItsClass)
{
    const int32_t ref = vm.NewObject(kEmpty);
    ASSERT_GT(ref, 0);
    // The block gets one word even though the class declares none; without it there would be no
    // place for the class id.
    EXPECT_EQ(vm.Heap()->SizeOf(CClassVM::HeapIdOf(ref)), 1);
    EXPECT_EQ(vm.getField(ref, 0), kEmpty);
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Objects, ReferenceChecks)
{
    const int32_t ref = vm.NewObject(kBase);
    const int32_t array = vm.NewArray(3, 4);
    struct Case {
        const char* name;
        int32_t ref;
        // A value without class bits is accepted as it stands, which is how arrays are referred
        // to. Class bits, when present, must match word 0 of the block. The test itself is quiet:
        // an invalid reference is an answer here and not a fault.
        bool valid;
    } cases[] = {
        {"null", 0, false},
        {"object", ref, true},
        {"wrong class", (kSub << 16) | CClassVM::HeapIdOf(ref), false},
        {"plain heap id of an object", CClassVM::HeapIdOf(ref), true},
        {"array", array, true},
        {"free id", 200, false},
        {"negative class id", static_cast<int32_t>(0x80010000u) | CClassVM::HeapIdOf(ref), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm.IsValidReference(c.ref), c.valid) << c.name;
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Objects, FieldFaults)
{
    const int32_t base = vm.NewObject(kBase);
    struct Case {
        const char* name;
        int32_t ref, index;
        const char* read, *write;
    } cases[] = {
        {"field past the object", base, 3, "field index out of bounds: index 3, size 3",
         "field index out of bounds: index 3, size 3"},
        {"negative field", base, -1, "field index out of bounds: index -1, size 3",
         "field index out of bounds: index -1, size 3"},
        {"wrong class", (kSub << 16) | CClassVM::HeapIdOf(base), 1,
         "getField: invalid classId in given object", "setField: invalid classId in given object"},
        {"null", 0, 1, "invalid object id", "invalid object id"},
        {"negative class id", static_cast<int32_t>(0x80010000u) | CClassVM::HeapIdOf(base), 1,
         "getField: invalid classId in given object", "setField: invalid classId in given object"},
    };
    for (const Case& c : cases) {
        // Bad class bits are reported by the accessor under its own name, while a bad index or id
        // is reported by the heap. The wrong-class cases use index 1, which is in range, so that
        // the class is the one thing wrong.
        vm.getField(c.ref, c.index);
        EXPECT_EQ(rig.TakeFault(), c.read) << c.name;
        vm.setField(c.ref, c.index, 5);
        EXPECT_EQ(rig.TakeFault(), c.write) << c.name;
        // Reads through the good reference: the refused 5 was not stored, and this read adds no
        // fault for the next case.
        EXPECT_EQ(vm.getField(base, 1), 0) << c.name;
    }
}

TEST_F(Objects, StaleReferenceWhoseIdWasReusedByAnotherClass)
{
    const int32_t old = vm.NewObject(kBase);
    vm.deleteObject(old);
    EXPECT_TRUE(rig.services.faults.empty());
    const int32_t now = vm.NewObject(kSub);
    // The heap hands out a freed id at once, so both references name the same block and differ in
    // their class bits alone. That difference is what exposes the old one; a new object of the
    // same class would have an identical reference.
    ASSERT_EQ(CClassVM::HeapIdOf(now), CClassVM::HeapIdOf(old));
    vm.getField(old, 1);
    EXPECT_EQ(rig.TakeFault(), "getField: invalid classId in given object");
    // The refusal protects the object that now owns the id, which a delete by heap id alone would
    // destroy.
    vm.deleteObject(old);
    EXPECT_EQ(rig.TakeFault(), "deleteObject: invalid classId in given object");
    vm.deleteObject(0);
    EXPECT_EQ(rig.TakeFault(), "Null Pointer Exception: Cannot delete object with id = 0");
}

TEST_F(Objects, NewObjectOfABadClassOrAFullHeap)
{
    // The program's classes are 1 to 7, so these are the two neighbours of the range, a negative
    // number and the largest 16-bit one. The fault repeats the number as it was passed.
    for (int32_t c : {0, 8, -1, 65535}) {
        EXPECT_EQ(vm.NewObject(c), -1) << c;
        EXPECT_EQ(rig.TakeFault(), "invalid class id " + std::to_string(c));
    }
    VmRig small(vmtest::FixtureFolder("vm_classes"), 6);
    ASSERT_TRUE(small.Load());
    EXPECT_GT(small.vm.NewObject(kGrand), 0);  // 5 words, and the last word stays free
    // A full heap is told apart from a bad class by its fault text, though both answer -1.
    EXPECT_EQ(small.vm.NewObject(kBase), -1);
    EXPECT_EQ(small.TakeFault(), "Allocation of object memory failed.");
}

TEST_F(Objects, InstanceDepth)
{
    // kGrand derives from kSub and kSub from kBase, so the depth counts the steps up: 0, 1, 2. The
    // walk has to end for classes that are each other's superclass too, and answers -1 when it
    // meets a superclass that does not exist.
    const int32_t grand = vm.NewObject(kGrand);
    const int32_t loop = vm.NewObject(kLoop1);
    const int32_t dangling = vm.NewObject(kDangling);
    const int32_t array = vm.NewArray(2, 4);
    struct Case {
        const char* name;
        int32_t ref, cls, depth;
    } cases[] = {
        {"own class", grand, kGrand, 0}, {"parent", grand, kSub, 1}, {"root", grand, kBase, 2},
        {"unrelated", grand, kEmpty, -1}, {"null", 0, kBase, -1}, {"class 0", grand, 0, -1},
        {"class above the table", grand, 8, -1}, {"a superclass cycle", loop, kBase, -1},
        {"into the cycle", loop, kLoop2, 1}, {"dangling superclass", dangling, kBase, -1},
        {"an array", array, kBase, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm.InstanceDepth(c.ref, c.cls), c.depth) << c.name;
    // A failed type test is an ordinary answer, so none of these cases may fault, not even null or
    // the array.
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Objects, WellKnownFieldsAndGlobals)
{
    const int32_t s = vm.NewObject(kSub);
    // Field 14 is a number in the class file's map, which places it at word 1 of the object.
    vm.SetWellKnownField(s, 14, 77);
    EXPECT_EQ(vm.getField(s, 1), 77);
    EXPECT_EQ(vm.GetWellKnownField(s, 14), 77);
    // Beyond the map: read 0, write nothing, quietly.
    vm.SetWellKnownField(s, 200, 5);
    // A number beyond the map differs from a mapped one whose word lies outside the object: the
    // first is quiet, the second faults as at the end of this test.
    EXPECT_EQ(vm.GetWellKnownField(s, 200), 0);
    EXPECT_TRUE(rig.services.faults.empty());
    vm.SetGlobal(99, 12);
    EXPECT_EQ(vm.GetGlobal(99), 12);
    // Engine fields are reached through the same map but live in the global object; number 83 is
    // word 83 there, so both ways see one value.
    EXPECT_EQ(vm.GetEngineField(83), 0);
    vm.SetGlobal(83, 4);
    EXPECT_EQ(vm.GetEngineField(83), 4);
    vm.GetGlobal(100);
    EXPECT_EQ(rig.TakeFault(), "field index out of bounds: index 100, size 100");
    // A well-known field whose word lies beyond the object is a fault for the machine.
    vm.GetWellKnownField(vm.GetGlobalObject(), 90);
    // Number 90 maps to word 150, while the global object has 100 words.
    EXPECT_EQ(rig.TakeFault(), "field index out of bounds: index 150, size 100");
}

// The class file holds one well-known map, and it serves every class: field 14 is word 1 of an
// object of each class (a second String class keeps its line at that word too).
TEST_F(Objects, OneWellKnownMapServesEveryClass)
{
    for (const int32_t cls : {kBase, kSub, kGrand}) {
        const int32_t object = vm.NewObject(cls);
        vm.SetWellKnownField(object, 14, 40 + cls);
        EXPECT_EQ(vm.getField(object, 1), 40 + cls) << cls;
    }
    EXPECT_TRUE(rig.services.faults.empty());
}

// The fixture's map leaves field 15 at word 0, which holds an object's class id: the field
// reads 0 and drops writes, so the object keeps its class, and one warning names the number.
TEST_F(Objects, AnUnmappedWellKnownFieldLeavesTheClassIdAlone)
{
    LogCapture log;
    // Three rounds of writes and reads, so that a warning given on each access would show up more
    // than once in the log.
    const int32_t s = vm.NewObject(kSub);
    for (int i = 0; i < 3; ++i) {
        vm.SetWellKnownField(s, 15, 99);
        EXPECT_EQ(vm.GetWellKnownField(s, 15), 0);
        EXPECT_EQ(vm.PeekWellKnownField(s, 15), 0);
    }
    // The lookup goes by the class id in word 0. Had the 99 been stored there, it would fail
    // instead of finding the method of kSub.
    EXPECT_EQ(vm.getVirtualMethodInfo(s, 1), vm.GetMethod(5));
    const int32_t global0 = vm.GetGlobal(0);
    // The same rule holds for the global object, whose word 0 is an ordinary global: the write is
    // dropped there as well.
    vm.SetEngineField(15, 7);
    EXPECT_EQ(vm.GetGlobal(0), global0);
    EXPECT_EQ(vm.GetEngineField(15), 0);
    EXPECT_TRUE(rig.services.faults.empty());
    const std::string all = log.All();
    const std::string warning = "well-known field 15 is not mapped by the class file";
    const size_t first = all.find(warning);
    ASSERT_NE(first, std::string::npos) << all;
    // Searching on from just behind the first hit proves that the warning is not repeated.
    EXPECT_EQ(all.find(warning, first + 1), std::string::npos) << all;
}

// The engine mirrors its state into well-known fields a package may leave unmapped (the camera,
// the level's size): its own reads and writes of them are quiet.
TEST_F(Objects, TheEnginesOwnAccessesOfAnUnmappedFieldWarnNothing)
{
    LogCapture log;
    const int32_t s = vm.NewObject(kSub);
    for (int i = 0; i < 3; ++i) {
        // These are the engine-side accessors and the peek. SetWellKnownField and
        // GetWellKnownField are left out, because they do warn about this field.
        vm.SetEngineField(15, 7);
        EXPECT_EQ(vm.GetEngineField(15), 0);
        EXPECT_EQ(vm.PeekWellKnownField(s, 15), 0);
    }
    EXPECT_EQ(log.All().find("not mapped"), std::string::npos) << log.All();
}

// The in-place forms serve exactly the accesses that the checked ones make quietly on a word of
// the block: the same word, read and written, and null (false for a pair) wherever the checked
// access warns, faults or finds the number beyond the map.
TEST_F(Objects, WellKnownWordsAgreeWithTheCheckedAccess)
{
    const int32_t base = vm.NewObject(kBase);
    const int32_t sub = vm.NewObject(kSub);
    const int32_t freed = vm.NewObject(kSub);
    // The kEmpty object created in the table below takes over this id, so the stale reference then
    // leads to a block of one word, which has no word 1 for field 14.
    vm.deleteObject(freed);
    const int32_t global = vm.GetGlobalObject();
    const struct {
        const char* name;
        int32_t ref;
    } refs[] = {
        {"object of 3 words", base},
        {"object of 4 words", sub},
        {"no words", vm.NewObject(kEmpty)},
        {"another class's reference to the block", (kSub << 16) | CClassVM::HeapIdOf(base)},
        {"array of 2 ints", vm.NewArray(2, 4)},
        {"global object", global},
        {"null", 0},
        {"freed", freed},
        {"id beyond the table", 0xFFFF},
        {"negative", -1},
    };
    // 14: word 1; 15: unmapped; 30: word 30; 90: word 150; 91 and -1: beyond the map.
    const int32_t fields[] = {14, 15, 30, 90, 91, -1};
    // Counts the pairs that really gave a pointer. Without the check at the end, a WellKnownWord
    // that always answered null where the checked access faults could go unnoticed in the
    // comparisons.
    int inPlace = 0;
    for (const auto& r : refs) {
        for (int32_t k : fields) {
            const std::string at = std::string(r.name) + " field " + std::to_string(k);
            // Points straight into the heap's words. It stays usable here because nothing in the
            // loop allocates or frees, and a compaction could move the block away from it.
            int32_t* word = vm.WellKnownWord(r.ref, k);
            // A new capture for each pair, so that it holds just the messages of the read that
            // follows.
            LogCapture log;
            const int32_t read = vm.GetWellKnownField(r.ref, k);
            const std::string fault = rig.TakeFault();
            // Silence alone is not enough. Numbers beyond the map are quiet by rule, and field 15
            // warns once and is quiet from then on, so both are excluded by number.
            const bool quietWord = fault.empty() && log.All().empty() && k >= 0 && k < 91 && k != 15;
            EXPECT_EQ(word != nullptr, quietWord) << at << ": " << fault;
            if (!word)
                continue;
            ++inPlace;
            EXPECT_EQ(read, *word) << at;
            // Written through the checked access and read through the pointer, then the other way
            // round, to show that both reach the same word and not a copy.
            vm.SetWellKnownField(r.ref, k, 0x5EED);
            EXPECT_EQ(*word, 0x5EED) << at;
            *word = -7;
            EXPECT_EQ(vm.GetWellKnownField(r.ref, k), -7) << at;
            EXPECT_EQ(rig.TakeFault(), "") << at;
            for (int32_t other : fields) {
                int32_t* first = nullptr;
                int32_t* second = nullptr;
                // The first word is known to be good at this point, so the pair must succeed
                // exactly when the second one does. The list includes k itself, which has to give
                // the same pointer twice.
                const bool both = vm.WellKnownWords(r.ref, k, other, first, second);
                int32_t* single = vm.WellKnownWord(r.ref, other);
                EXPECT_EQ(both, single != nullptr) << at << " with " << other;
                if (both) {
                    EXPECT_EQ(first, word) << at << " with " << other;
                    EXPECT_EQ(second, single) << at << " with " << other;
                }
            }
        }
    }
    // The five are the two objects, the array, the global object and the kSub-marked reference to
    // the kBase block: this access goes by the heap id and the block's size and does not compare
    // class bits.
    EXPECT_EQ(inPlace, 6);  // field 14 of five blocks, field 30 of the global object
}

using Methods = Loaded;

TEST_F(Methods, VirtualAndSuperLookups)
{
    const int32_t sub = vm.NewObject(kSub);
    const int32_t base = vm.NewObject(kBase);
    // kSub replaces slot 1, so method 5 answers for it and method 4 for kBase. Slot 0 is inherited
    // and leads to method 3. The super lookup starts one class above the object's own and
    // therefore finds 4 again.
    EXPECT_EQ(vm.getVirtualMethodInfo(sub, 1), vm.GetMethod(5));
    EXPECT_EQ(vm.getVirtualMethodInfo(base, 1), vm.GetMethod(4));
    EXPECT_EQ(vm.getSuperMethodInfo(sub, 1), vm.GetMethod(4));
    EXPECT_EQ(vm.getVirtualMethodInfo(sub, 0), vm.GetMethod(3));
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Methods, LookupFailures)
{
    const int32_t sub = vm.NewObject(kSub);
    const int32_t base = vm.NewObject(kBase);
    const int32_t empty = vm.NewObject(kEmpty);
    const int32_t array = vm.NewArray(2, 4);
    // A missing slot, a missing table and a wrong class share one text. For the super lookups, a
    // class without a parent is reported in the same way. Null does not get that far, as the heap
    // refuses id 0 first.
    struct Case {
        const char* name;
        bool super;
        int32_t ref, slot;
        const char* text;
    } cases[] = {
        {"slot beyond the table", false, sub, 2, "getVirtualMethodInfo: invalid classId in given object"},
        {"negative slot", false, sub, -1, "getVirtualMethodInfo: invalid classId in given object"},
        {"class without a table", false, empty, 0, "getVirtualMethodInfo: invalid classId in given object"},
        {"wrong class", false, (kBase << 16) | CClassVM::HeapIdOf(sub), 0,
         "getVirtualMethodInfo: invalid classId in given object"},
        {"array", false, array, 0, "getVirtualMethodInfo: invalid classId in given object"},
        {"null", false, 0, 0, "invalid object id"},
        {"super of a root class", true, base, 0, "getSuperMethodInfo: invalid classId in given object"},
        {"super, wrong class", true, (kBase << 16) | CClassVM::HeapIdOf(sub), 0,
         "getSuperMethodInfo: invalid classId in given object"},
    };
    for (const Case& c : cases) {
        const VmMethod* m = c.super ? vm.getSuperMethodInfo(c.ref, c.slot) : vm.getVirtualMethodInfo(c.ref, c.slot);
        // A failed lookup gives null besides the fault, so a caller has to test the result before
        // using the method.
        EXPECT_EQ(m, nullptr) << c.name;
        EXPECT_EQ(rig.TakeFault(), c.text) << c.name;
    }
    // A plain heap id whose word 0 is 0: no class.
    const int32_t zeros = vm.NewArray(0, 4);
    // Overwrites the array's header through the heap, as NewArray would not leave a zero there.
    // With neither class bits nor a class in word 0 the lookup has nothing to go by and says so in
    // a text of its own.
    vm.Heap()->SetWord(zeros, 0, 0);
    EXPECT_EQ(vm.getVirtualMethodInfo(zeros, 0), nullptr);
    EXPECT_EQ(rig.TakeFault(), "classId is null in given object");
    EXPECT_EQ(vm.GetMethod(6), nullptr);
    EXPECT_EQ(rig.TakeFault(), "invalid method id 6");
}

using Arrays = Loaded;

TEST_F(Arrays, PackedElements)
{
    // Five bytes need two words, and the header takes a third. The fifth byte is the lowest of
    // word 2, so its stored form can be read there directly.
    const int32_t bytes = vm.NewArray(5, 1);
    EXPECT_EQ(vm.Heap()->SizeOf(bytes), 3);
    for (int32_t i = 0; i < 4; ++i)
        vm.SetByteArrayElement(bytes, i, i + 1);
    // Just the low 8 bits are kept: 0x1FF becomes 0xFF, which reads back sign-extended as -1. The
    // other four bytes share a different word and must not change.
    vm.SetByteArrayElement(bytes, 4, 0x1FF);
    EXPECT_EQ(vm.GetByteArrayElement(bytes, 4), -1);
    EXPECT_EQ(vm.Heap()->GetWord(bytes, 2), 0xFF);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(vm.GetByteArrayElement(bytes, i), i + 1);
    // The header keeps the length in the low 24 bits and the element size in the top 8.
    EXPECT_EQ(vm.Heap()->GetWord(bytes, 0), 5 | 1 << 24);

    const int32_t shorts = vm.NewArray(3, 2);
    EXPECT_EQ(vm.Heap()->SizeOf(shorts), 3);
    // The low 16 bits are 0x8000, which is -32768 as a short. Element 1 is the upper half of the
    // word and element 0 the lower, so with the 7 the word becomes 0x80000007.
    vm.SetShortArrayElement(shorts, 1, 0x18000);
    vm.SetShortArrayElement(shorts, 0, 7);
    EXPECT_EQ(vm.GetShortArrayElement(shorts, 1), -32768);
    EXPECT_EQ(vm.Heap()->GetWord(shorts, 1), static_cast<int32_t>(0x80000007u));
    EXPECT_EQ(vm.GetArrayElement(shorts, 0, 3), 0);  // another size reads 0
    // A write with an element size other than the supported ones is dropped quietly, like the read
    // above.
    vm.SetArrayElement(shorts, 0, 3, 1);
    EXPECT_EQ(vm.GetShortArrayElement(shorts, 0), 7);
    EXPECT_EQ(vm.GetArrayLength(shorts), 3);
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Arrays, IndexFaults)
{
    const int32_t a = vm.NewArray(3, 2);
    // The nearest index on either side of the range, and the smallest integer. Reads and writes
    // give the same text, with the array's length and not the size of its block.
    for (int32_t i : {-1, 3, INT32_MIN}) {
        vm.GetShortArrayElement(a, i);
        EXPECT_EQ(rig.TakeFault(), "array index out of bounds: index " + std::to_string(i) + ", length 3");
        vm.SetShortArrayElement(a, i, 1);
        EXPECT_EQ(rig.TakeFault(), "array index out of bounds: index " + std::to_string(i) + ", length 3");
    }
    // An int accessor on a byte array stays inside the block.
    const int32_t b = vm.NewArray(8, 1);
    // Index 5 passes the test against the length of 8, since that counts bytes. As an int it would
    // be word 6 of a block of 3 words, and the heap's own bounds check catches it.
    vm.GetIntArrayElement(b, 5);
    EXPECT_EQ(rig.TakeFault(), "field index out of bounds: index 6, size 3");
    vm.GetIntArrayElement(0, 0);
    EXPECT_EQ(rig.TakeFault(), "invalid object id");
    const int32_t object = vm.NewObject(kBase);
    vm.GetIntArrayElement(object, 0);
    // Word 0 of an object is its class id and would make no sense as a length, so the value is
    // refused before it is read as a header.
    EXPECT_EQ(rig.TakeFault(), "not an array: " + std::to_string(object) + " is an object of class Base");
}

// Every operation that takes an array refuses a live block that is none, whether the value is
// the object's reference or its plain heap id (operands in the wrong order), or the global
// object: a fault that says what the value is, and the block's words stay as they were.
TEST_F(Arrays, AnObjectWhereAnArrayStandsIsAFault)
{
    const int32_t object = vm.NewObject(kSub);
    const int32_t id = CClassVM::HeapIdOf(object);
    const int32_t global = vm.GetGlobalObject();
    const int32_t array = vm.NewArray(4, 4);
    uint8_t bytes[4] = {};
    // Each entry hands the value to one array operation. The copies between arrays appear twice,
    // with the wrong value as the destination and as the source, because both sides need the
    // check.
    const std::function<void(int32_t)> operations[] = {
        [&](int32_t r) { vm.GetIntArrayElement(r, 0); },
        [&](int32_t r) { vm.SetIntArrayElement(r, 0, 77); },
        [&](int32_t r) { vm.SetByteArrayElement(r, 1, 77); },
        [&](int32_t r) { EXPECT_EQ(vm.GetArrayLength(r), 0); },
        [&](int32_t r) { vm.FreeArray(r); },
        [&](int32_t r) { vm.CopyArray(array, 0, r, 0, 1); },
        [&](int32_t r) { vm.CopyArray(r, 0, array, 0, 1); },
        [&](int32_t r) { vm.CopyFromByteArray(r, 0, bytes, 1); },
        [&](int32_t r) { vm.CopyToByteArray(r, 0, bytes, 1); },
        [&](int32_t r) { vm.EvalHermiteCurve(r, 100); },
    };
    const std::pair<int32_t, std::string> values[] = {
        {object, "not an array: " + std::to_string(object) + " is an object of class Sub"},
        {id, "not an array: " + std::to_string(id) + " is an object of class Sub"},
        {global, "not an array: " + std::to_string(global) + " is the global object"},
    };
    // Recognisable values in the two blocks under test, so that a write or copy that slipped
    // through would be noticed.
    vm.setField(object, 1, 5);
    vm.SetGlobal(0, 6);
    for (size_t k = 0; k < std::size(operations); ++k) {
        for (const auto& [value, fault] : values) {
            SCOPED_TRACE("operation " + std::to_string(k) + ", value " + std::to_string(value));
            operations[k](value);
            EXPECT_EQ(rig.TakeFault(), fault);
            // Taking the fault must leave the list empty: a refused operation reports once and
            // does not go on to a second failure.
            EXPECT_TRUE(rig.services.faults.empty());
            // Matters above all for FreeArray, which must not release the object when it is given
            // the object's plain heap id.
            EXPECT_TRUE(vm.Heap()->IsValidId(id));
            EXPECT_EQ(vm.getField(object, 0), kSub);
            EXPECT_EQ(vm.getField(object, 1), 5);
            EXPECT_EQ(vm.GetGlobal(0), 6);
        }
    }
    // The engine's own quiet read takes no object either.
    int32_t value = 0;
    // The peek answers false instead of faulting, so its caller has to test the result before
    // using the value.
    EXPECT_FALSE(vm.PeekIntArrayElement(id, 0, value));
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(Arrays, LengthsThatDoNotFitAreRefused)
{
    // A length has to fit the 24 bits it has in the header, which makes 1 << 24 the first one that
    // is too large. The unchanged top shows that nothing was set aside before the refusal.
    for (int32_t n : {-1, 1 << 24, INT32_MAX, INT32_MIN}) {
        const int32_t top = vm.Heap()->Top();
        EXPECT_EQ(vm.NewArray(n, 4), -1) << n;
        EXPECT_EQ(rig.TakeFault(), "Allocation of memory failed.") << n;
        EXPECT_EQ(vm.Heap()->Top(), top);
    }
    // An empty array is allowed and gets a real id, since its header still needs a word.
    EXPECT_GT(vm.NewArray(0, 1), 0);
}

TEST_F(Arrays, CopyArray)
{
    const int32_t a = vm.NewArray(6, 2);
    for (int32_t i = 0; i < 6; ++i)
        vm.SetShortArrayElement(a, i, i + 1);
    // Up inside one array: the first elements repeat.
    vm.CopyArray(a, 0, a, 1, 4);
    // Elements are copied one at a time from the lowest index: the 1 is written to position 1,
    // read from there for position 2, and so on. A copy that first saved the source would give 1,
    // 1, 2, 3, 4, 6. Position 5 lies outside the range and keeps its 6.
    const int32_t expected[] = {1, 1, 1, 1, 1, 6};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(vm.GetShortArrayElement(a, i), expected[i]);
    EXPECT_TRUE(rig.services.faults.empty());

    const int32_t ints = vm.NewArray(6, 4);
    // The source range is tested before the destination, which is why a negative count is reported
    // for the source. In the last case INT32_MAX + 2 would wrap to a negative number in 32 bits
    // and pass a plain comparison with the length.
    struct Case {
        const char* name;
        int32_t src, srcStart, dst, dstStart, count;
        const char* text;
    } cases[] = {
        {"sizes differ", a, 0, ints, 0, 1, "type of arrays differs"},
        {"source too short", a, 3, a, 0, 4, "length exceeds array src array length"},
        {"destination too short", a, 0, a, 3, 4, "length exceeds array dest array length"},
        {"negative source start", a, -1, a, 0, 1, "length exceeds array src array length"},
        {"negative count", a, 0, a, 0, -1, "length exceeds array src array length"},
        {"negative destination start", a, 0, a, -2, 1, "length exceeds array dest array length"},
        {"sum beyond 32 bits", a, INT32_MAX, a, 0, 2, "length exceeds array src array length"},
    };
    for (const Case& c : cases) {
        vm.CopyArray(c.src, c.srcStart, c.dst, c.dstStart, c.count);
        EXPECT_EQ(rig.TakeFault(), c.text) << c.name;
        EXPECT_EQ(vm.GetShortArrayElement(a, 0), 1) << c.name;
    }
}

TEST_F(Arrays, ByteArrayCopies)
{
    const int32_t a = vm.NewArray(7, 1);
    const uint8_t in[] = {1, 2, 3, 4, 5, 0xFE};
    // Start 1 falls inside a packed word, so the copy has to leave the 9 beside it alone.
    vm.SetByteArrayElement(a, 0, 9);
    // The direction is told from the array's side: this one writes the C++ buffer into the array,
    // and CopyFromByteArray reads the array out into a buffer.
    vm.CopyToByteArray(a, 1, in, 6);
    EXPECT_EQ(vm.GetByteArrayElement(a, 0), 9);
    // The byte 0xFE is -2 when read as a signed element, while the copy back gives the raw 0xFE.
    EXPECT_EQ(vm.GetByteArrayElement(a, 6), -2);
    uint8_t out[7] = {};
    vm.CopyFromByteArray(a, 0, out, 7);
    const uint8_t expected[] = {9, 1, 2, 3, 4, 5, 0xFE};
    EXPECT_EQ(0, memcmp(out, expected, 7));
    EXPECT_TRUE(rig.services.faults.empty());
    // Start 5 with count 3 ends at 8, one past the length of 7. The refusal has to come before any
    // byte is moved, as the last count is far beyond both C++ buffers.
    for (const auto& [start, count] : std::vector<std::pair<int32_t, int32_t>>{{-1, 2}, {2, -1}, {5, 3}, {1, INT32_MAX}}) {
        vm.CopyFromByteArray(a, start, out, count);
        EXPECT_EQ(rig.TakeFault(), "length exceeds array src array length");
        vm.CopyToByteArray(a, start, in, count);
        EXPECT_EQ(rig.TakeFault(), "length exceeds array dest array length");
    }
}

TEST_F(Arrays, HermiteCurves)
{
    // Builds an int array from groups of three numbers, of which the first is the key's time and
    // the third its value.
    auto curve = [&](std::vector<int32_t> keys) {
        const int32_t ref = vm.NewArray(static_cast<int32_t>(keys.size()), 4);
        for (size_t i = 0; i < keys.size(); ++i)
            vm.SetIntArrayElement(ref, static_cast<int32_t>(i), keys[i]);
        return ref;
    };
    const int32_t linear = curve({0, 0, 0, 65536, 0, 65536});
    const int32_t eased = curve({0, 65536, 0, 32768, 0, 50000, 65536, 0, 65536});
    // Two keys share time 0. The later one wins, so the curve answers 20 there and no span of
    // length zero is divided by.
    const int32_t sameTimes = curve({0, 0, 10, 0, 0, 20, 65536, 0, 30});
    const int32_t shortCurve = curve({0, 0, 5, 30000, 0, 9});
    // The fourth number does not complete a second key, so the curve has just one and answers its
    // 42 for the time asked.
    const int32_t oneKey = curve({0, 0, 42, 7});
    struct Case {
        const char* name;
        int32_t curve, t, value;
    } cases[] = {
        {"middle", linear, 32768, 32768}, {"past the end", linear, 100000, 65536},
        {"before the start", linear, -5, 0}, {"a key time", eased, 32768, 50000},
        {"equal times", sameTimes, 0, 20}, {"t past the last key", shortCurve, 65536, 9},
        {"one key", oneKey, 100, 42}, {"null", 0, 100, 0},
    };
    // Times outside the keys are held at the nearest end: -5 gives the first value and 100000 the
    // last. A null curve answers 0, and none of the cases is a fault.
    for (const Case& c : cases)
        EXPECT_EQ(vm.EvalHermiteCurve(c.curve, c.t), c.value) << c.name;
    EXPECT_TRUE(rig.services.faults.empty());
}

}  // namespace
