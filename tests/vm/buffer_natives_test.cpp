/*
 * Calls the natives for byte buffers, array copies, package files and record stores directly on a
 * test thread, and checks their results, faults, log lines and the fields they leave behind. A
 * buffer is a heap object whose field 1 names the slot that holds its bytes and whose field 2 is
 * the position. Many tests write these fields by hand to reach states that ordinary calls would
 * not give. Faults are collected with TakeFault, either after each case or once at the end to show
 * that a whole sequence raised none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/blob_store.h"
#include "vm/native_tables.h"
#include "tests/vm/data_rig.h"

namespace {

using namespace vmtest;

// data.bin of the fixture.
const std::vector<uint8_t> kData = {0x01, 0x00, 0x00, 0x80, 0xff, 0xff, 0x61, 0x00, 0xe9, 0xff, 0x00, 0x00, 0x7f};

struct BufferNatives : DataRig {
    // A read buffer over the bytes.
    int32_t Reader(const std::vector<uint8_t>& bytes)
    {
        const int32_t b = NewObject();
        // The 1 installs the bytes; a 0 in its place releases them, as later tests do.
        Call(id::kSetReadBytes, {b, 1, Bytes(bytes)});
        return b;
    }
    int32_t Writer(int32_t capacity)
    {
        const int32_t w = NewObject();
        // The capacity is only room: the writer starts with nothing written and field 2 at 0.
        Call(id::kSetWriteBuffer, {w, 1, capacity});
        return w;
    }
    // The bytes written so far.
    std::vector<uint8_t> Written(int32_t writer)
    {
        // A released or invalid slot gives no buffer, which reads here as nothing written.
        const CBuffer<u8>* data = thread.ByteBuffer(Field(writer, 1));
        if (!data)
            return {};
        // For a writer field 2 is also the number of bytes written, so the copy ends there and not
        // at the capacity.
        return std::vector<uint8_t>(data->GetData(), data->GetData() + Field(writer, 2));
    }
    // Needs a writer whose slot is still live, since the buffer is used without a null check.
    int32_t Capacity(int32_t writer) { return thread.ByteBuffer(Field(writer, 1))->GetLength(); }
};

TEST_F(BufferNatives, ReadInt)
{
    // Bytes are read with the lowest first and the last one carries the sign, so E9 FF is 0xFFE9 =
    // -23, while E9 FF 00 is 0x00FFE9 = 65513. As -1 is both a possible value and the answer at
    // the end, only the position in the last column tells the two apart.
    struct Case {
        int32_t position;
        int32_t n;
        int32_t value;
        int32_t after;
    } cases[] = {
        {0, 4, -2147483647, 4},  // 01 00 00 80
        {4, 2, -1, 6},           // FF FF reads as -1 and still advances
        {4, 1, -1, 5},
        {6, 2, 0x61, 8},
        {8, 2, -23, 10},         // E9 FF
        {8, 3, 65513, 11},       // E9 FF 00: bit 23 clear
        {1, 3, -8388608, 4},     // 00 00 80: bit 23 set
        {12, 1, 127, 13},
        {12, 2, -1, 12},         // past the end: -1, the position stays
        {13, 1, -1, 13},
        {0, 5, -2147483647, 5},  // bytes beyond the fourth add nothing
        {0, 13, -2147483647, 13},
        {0, 14, -1, 0},
        {3, 0, 0, 3},
        {0, INT32_MAX, -1, 0},
        {-1, 1, -1, -1},         // positions outside the data read as the end
        {14, 1, -1, 14},
        {INT32_MAX, 1, -1, INT32_MAX},
        {INT32_MIN, 4, -1, INT32_MIN},
    };
    const int32_t b = Reader(kData);
    for (const Case& c : cases) {
        // Each case sets its own starting position, so the cases share one reader without
        // depending on their order.
        SetField(b, 2, c.position);
        EXPECT_EQ(Call(id::kReadInt, {b, c.n}), c.value) << c.position << " " << c.n;
        EXPECT_EQ(Field(b, 2), c.after) << c.position << " " << c.n;
    }
    // The length does not depend on the position, which the last case left at INT32_MIN.
    EXPECT_EQ(Call(id::kReadLength, {b}), 13);
    EXPECT_EQ(rig.TakeFault(), "");
}

// readInt takes any block whose words stand where the fields are (whatever its class, an array
// too) and moves the position in place; a null or freed object, a block too short or a slot
// without bytes gets the checked lookups' faults and logs, -1, and the position stays.
TEST_F(BufferNatives, ReadIntOnEveryKindOfBuffer)
{
    const int32_t reader = Reader(kData);
    // The slot number is copied into the arrays below, so they read the same bytes as the reader.
    const int32_t slot = Field(reader, 1);
    const int32_t emptied = Reader({1, 2, 3, 4});
    // Noted before the release, because the log is expected to name the slot the object had.
    const int32_t emptiedSlot = Field(emptied, 1);
    Call(id::kSetReadBytes, {emptied, 0, 0});
    const int32_t beyond = NewObject();
    SetField(beyond, 1, 1000);
    const int32_t negative = NewObject();
    SetField(negative, 1, -1);
    const int32_t ints = vm.NewArray(2, 4);  // words: length, slot, position
    // Word 0 of an array is its length, so element 0 lies at word 1, where an object has its slot,
    // and element 1 at word 2, where it has its position.
    vm.SetIntArrayElement(ints, 0, slot);
    // One element makes two words, 0 and 1, so asking for the position at word 2 gives the fault
    // "index 2, size 2".
    const int32_t shortArray = vm.NewArray(1, 4);  // no word for the position
    vm.SetIntArrayElement(shortArray, 0, slot);
    const int32_t freed = NewObject();
    vm.deleteObject(freed);
    const std::string invalid = "invalid handle ";
    // The second case puts another class number in the upper half of the reference; the heap id in
    // the lower half still leads to the same object. For the null and the freed object two lookups
    // fault, hence "(+1 more)", and the handle logged is -1.
    const struct {
        const char* name;
        int32_t buffer;
        int32_t position;  // where the position word starts; -1: no such word
        int32_t value;
        int32_t after;
        std::string fault;
        std::string log;
    } cases[] = {
        {"reader", reader, 8, 65513, 12, "", ""},  // E9 FF 00 00
        {"another class's reference", (2 << 16) | CClassVM::HeapIdOf(reader), 0, -2147483647, 4, "", ""},
        {"int array", ints, 8, 65513, 12, "", ""},
        {"int array past the data", ints, 10, -1, 10, "", ""},
        {"emptied slot", emptied, 0, -1, 0, "", invalid + std::to_string(emptiedSlot) + " in native 294"},
        {"slot beyond the table", beyond, 0, -1, 0, "", invalid + "1000 in native 294"},
        {"slot -1", negative, 0, -1, 0, "", invalid + "-1 in native 294"},
        {"array without a position word", shortArray, -1, -1, -1, "field index out of bounds: index 2, size 2", ""},
        {"null", 0, -1, -1, -1, "invalid object id (+1 more)", invalid + "-1 in native 294"},
        {"freed object", freed, -1, -1, -1, "invalid object id (+1 more)", invalid + "-1 in native 294"},
    };
    for (const auto& c : cases) {
        const int32_t id = CClassVM::HeapIdOf(c.buffer);
        // The position is written as a raw heap word, which suits objects and arrays alike. Cases
        // without such a word must not write one.
        if (c.position >= 0)
            vm.Heap()->SetWord(id, 2, c.position);
        // A new capture for each case keeps the lines of earlier cases out of the checks.
        testsupport::LogCapture log;
        EXPECT_EQ(Call(id::kReadInt, {c.buffer, 4}), c.value) << c.name;
        EXPECT_EQ(rig.TakeFault(), c.fault) << c.name;
        // Checks both directions: a line where none is expected fails as much as a missing one.
        EXPECT_EQ(log.All().empty(), c.log.empty()) << c.name << ": " << log.All();
        EXPECT_TRUE(c.log.empty() || log.Saw(c.log)) << c.name << ": " << log.All();
        EXPECT_EQ(c.position >= 0 ? vm.Heap()->GetWord(id, 2) : -1, c.after) << c.name;
    }
    // Reading through the array or the object may change the position word only, so both slots
    // must be as they were.
    EXPECT_EQ(vm.GetIntArrayElement(ints, 0), slot);
    EXPECT_EQ(Field(reader, 1), slot);
}

TEST_F(BufferNatives, SkipMovesAnywhereAndReadsThenEnd)
{
    const int32_t b = Reader(kData);
    const int32_t array = vm.NewArray(4, 1);
    // The old text shows that a read outside the data empties the string instead of leaving it
    // alone.
    const int32_t s = Str("old");
    for (int32_t skip : {-3, 100, INT32_MAX}) {
        SetField(b, 2, 0);
        Call(id::kSkip, {b, skip});
        EXPECT_EQ(Field(b, 2), skip);
        EXPECT_EQ(Call(id::kReadInt, {b, 1}), -1) << skip;
        EXPECT_EQ(Call(id::kReadBytes, {b, array, 0, 4}), 0) << skip;
        Call(id::kReadString, {b, s});
        EXPECT_EQ(Text(s), "") << skip;
        // None of the three reads may pull the position back into the data or move it further.
        EXPECT_EQ(Field(b, 2), skip);
    }
    // The sum wraps in the field; the reads still see a position outside the data.
    SetField(b, 2, INT32_MAX);
    Call(id::kSkip, {b, 1});
    EXPECT_EQ(Field(b, 2), INT32_MIN);
    EXPECT_EQ(Call(id::kReadInt, {b, 4}), -1);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, ReadBytes)
{
    const int32_t b = Reader(kData);
    // The number copied is the smallest of the count, the room after start and the data left: for
    // position 0, start 1 and count 10 in an array of 4 that is min(10, 3, 13) = 3. Too large a
    // count is cut, but a negative count or a start outside 0 to the array's length faults.
    struct Case {
        int32_t position;
        int32_t arrayLength;
        int32_t start;
        int32_t count;
        int32_t copied;
        const char* fault;
    } cases[] = {
        {0, 4, 0, 4, 4, ""},
        {0, 4, 1, 10, 3, ""},   // cut at the array's end
        {10, 8, 0, 8, 3, ""},   // cut at the data's end
        {13, 8, 0, 8, 0, ""},
        {0, 4, 4, 1, 0, ""},    // a start at the array's end copies nothing
        {0, 4, 0, 0, 0, ""},
        {0, 4, 0, -1, 0, "length exceeds array dest array length"},
        {0, 4, -1, 2, 0, "length exceeds array dest array length"},
        {0, 4, 5, 1, 0, "length exceeds array dest array length"},
    };
    for (const Case& c : cases) {
        SetField(b, 2, c.position);
        // A new array for each case, so bytes from an earlier copy cannot pass for this one's.
        const int32_t array = vm.NewArray(c.arrayLength, 1);
        EXPECT_EQ(Call(id::kReadBytes, {b, array, c.start, c.count}), c.copied) << c.position << " " << c.count;
        EXPECT_EQ(Field(b, 2), c.position + c.copied);
        EXPECT_EQ(rig.TakeFault(), c.fault);
        // Array elements come back signed, so the data byte is cast the same way before comparing.
        // With nothing copied, start may lie outside the array.
        if (c.copied > 0) {
            EXPECT_EQ(vm.GetByteArrayElement(array, c.start), static_cast<int8_t>(kData[static_cast<size_t>(c.position)]));
        }
    }
    SetField(b, 2, 0);
    // Four-byte elements are refused before anything is consumed, so the position stays at 0.
    EXPECT_EQ(Call(id::kReadBytes, {b, vm.NewArray(4, 4), 0, 4}), 0);
    EXPECT_EQ(rig.TakeFault(), "byte array expected");
    EXPECT_EQ(Field(b, 2), 0);
}

TEST_F(BufferNatives, ReadString)
{
    // Text is stored in units of two bytes and the position ends behind the zero unit: "ab" takes
    // 4 bytes and the zero 2, which gives 6. A single byte left at the end is no unit, so the
    // third case stops at 2 of its 3 bytes.
    const struct {
        std::vector<uint8_t> bytes;
        std::string text;
        int32_t after;
    } cases[] = {
        {{'a', 0, 'b', 0, 0, 0, 'c', 0}, "ab", 6},
        {{'a', 0xff, 0xe9, 0xff, 0, 0}, "a\xe9", 6},   // the low byte of each unit
        {{'a', 0, 'b'}, "a", 2},                      // no 0 unit: the data's end ends it
        {{0, 0}, "", 2},
        {{}, "", 0},
    };
    for (const auto& c : cases) {
        const int32_t b = Reader(c.bytes);
        const int32_t s = Str("old");
        Call(id::kReadString, {b, s});
        EXPECT_EQ(Text(s), c.text);
        EXPECT_EQ(Field(b, 2), c.after);
    }
}

TEST_F(BufferNatives, WriteIntBytesAndStrings)
{
    const int32_t w = Writer(4);
    Call(id::kWriteInt, {w, 0x04030201, 4});
    EXPECT_EQ(Capacity(w), 4);
    // The buffer is full at 4 bytes and this write needs 6, so it is the one that grows it.
    Call(id::kWriteInt, {w, -2, 2});
    EXPECT_EQ(Capacity(w), 104);  // one growth of 100
    Call(id::kWriteInt, {w, 0x7f, 1});
    // Counts of 0 and -1 write nothing: in the expected bytes 0x7f is followed directly by the
    // 0xfe of the last call.
    Call(id::kWriteInt, {w, 5, 0});
    Call(id::kWriteInt, {w, 5, -1});
    Call(id::kWriteInt, {w, -2, 6});  // beyond the fourth byte: the sign fill
    EXPECT_EQ(Written(w), (std::vector<uint8_t>{1, 2, 3, 4, 0xfe, 0xff, 0x7f, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}));

    const int32_t s = Writer(2);
    // Three characters and the zero unit make 4 x 2 = 8 bytes, more than the capacity of 2, so
    // strings grow the buffer too.
    Call(id::kWriteString, {s, Str("abc")});
    EXPECT_EQ(Written(s), (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
    // This string starts at 8, behind the first one's zero unit. Its character is widened with its
    // sign to E9 FF, and its own zero unit brings the total to 8 + 2 + 2 = 12.
    Call(id::kWriteString, {s, Str("\xe9")});
    EXPECT_EQ(Written(s).size(), 12u);
    EXPECT_EQ(Written(s)[8], 0xe9);
    EXPECT_EQ(Written(s)[9], 0xff);

    // A capacity of 0 is valid: the first write makes the room.
    const int32_t b = Writer(0);
    Call(id::kWriteBytes, {b, Bytes({9, 8, 7, 6}), 1, 3});
    EXPECT_EQ(Written(b), (std::vector<uint8_t>{8, 7, 6}));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, WriteIntLongerThanOneGrowth)
{
    const int32_t w = Writer(1);
    // One growth of 100 would give 101 bytes, too few for 150, so the buffer must grow by what the
    // write needs.
    Call(id::kWriteInt, {w, -1, 150});
    EXPECT_EQ(Field(w, 2), 150);
    // Only enough room is required here; the exact size after such a growth is left open.
    EXPECT_GE(Capacity(w), 150);
    EXPECT_EQ(Written(w), std::vector<uint8_t>(150, 0xff));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, WritesStopAtTheCap)
{
    testsupport::LogCapture log;
    const int32_t w = Writer(8);
    // One byte above the cap is dropped whole, not cut to fit: the length stays 0 and the buffer
    // keeps its 8 bytes.
    Call(id::kWriteInt, {w, 1, kMaxNativeBytes + 1});
    Call(id::kWriteInt, {w, 1, INT32_MAX});
    EXPECT_EQ(Field(w, 2), 0);
    EXPECT_EQ(Capacity(w), 8);
    EXPECT_TRUE(log.Saw("write of 67108865 bytes at 0 dropped in native 302")) << log.All();
    // A position a script moved outside the buffer writes nothing.
    for (int32_t p : {-1, 9, INT32_MAX}) {
        // With 8 bytes of capacity 9 is the first position outside, as 8 is where an append to a
        // full buffer starts. At INT32_MAX adding even one byte would pass the range of 32 bits.
        SetField(w, 2, p);
        Call(id::kWriteInt, {w, 1, 1});
        Call(id::kWriteString, {w, Str("x")});
        Call(id::kWriteBytes, {w, Bytes({1}), 0, 1});
        EXPECT_EQ(Field(w, 2), p);
    }
    EXPECT_EQ(Capacity(w), 8);
    // A capacity above the cap is refused without a fault, which the next line confirms.
    EXPECT_EQ(Call(id::kSetWriteBuffer, {NewObject(), 1, kMaxNativeBytes + 1}), kNoResult);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, WriteBytesChecksTheArray)
{
    const int32_t w = Writer(4);
    // Unlike a read, a write is not cut to the array: start 1 with count 2 needs 3 elements of 2
    // and faults. The count of INT32_MAX shows that a huge length is caught as well.
    const struct {
        int32_t array;
        int32_t start;
        int32_t count;
        const char* fault;
    } cases[] = {
        {Bytes({1, 2}), 0, -1, "length exceeds array src array length"},
        {Bytes({1, 2}), -1, 1, "length exceeds array src array length"},
        {Bytes({1, 2}), 1, 2, "length exceeds array src array length"},
        {Bytes({1, 2}), 0, INT32_MAX, "length exceeds array src array length"},
        {vm.NewArray(2, 2), 0, 1, "byte array expected"},
        {0, 0, 1, "invalid object id"},
    };
    for (const auto& c : cases) {
        Call(id::kWriteBytes, {w, c.array, c.start, c.count});
        EXPECT_EQ(rig.TakeFault(), c.fault) << c.start << " " << c.count;
        // The array is checked before any byte is written, so a fault leaves the writer empty.
        EXPECT_EQ(Field(w, 2), 0);
    }
}

TEST_F(BufferNatives, RoundTripThroughABlob)
{
    const int32_t w = Writer(16);
    // Writes each width once, from one byte to four, 10 bytes in all.
    for (int32_t n = 1; n <= 4; ++n)
        Call(id::kWriteInt, {w, -1000 * n, n});
    Call(id::kWriteBytes, {w, Bytes({0x80, 0, 0x7f}), 0, 3});
    Call(id::kWriteString, {w, Str("caf\xe9 \x80")});
    // 27 bytes are written by now: 10 from the integers, 3 from the array and 7 units of 2 from
    // the string with its zero. That is beyond the first capacity of 16, so the blob also covers a
    // buffer that has grown.
    EXPECT_EQ(Call(id::kSaveWriteBuffer, {w, Str("roundtrip")}), kBlobWritten);
    EXPECT_TRUE(data.Has("roundtrip.rs"));

    // The blob holds the bytes written so far; read them back through a read buffer.
    CBuffer<u8> blob;
    // Asserted because the reader below is built from this blob.
    ASSERT_TRUE(BlobStoreRead("roundtrip", blob));
    ASSERT_EQ(blob.GetLength(), Field(w, 2));
    const int32_t r = Reader(std::vector<uint8_t>(blob.begin(), blob.end()));
    // One byte keeps only the low part of -1000, 0x18 = 24; the cast yields the same. From three
    // bytes on the values fit and come back whole.
    EXPECT_EQ(Call(id::kReadInt, {r, 1}), static_cast<int8_t>(-1000));
    EXPECT_EQ(Call(id::kReadInt, {r, 2}), static_cast<int16_t>(-2000));
    EXPECT_EQ(Call(id::kReadInt, {r, 3}), -3000);
    EXPECT_EQ(Call(id::kReadInt, {r, 4}), -4000);
    const int32_t bytes = vm.NewArray(3, 1);
    EXPECT_EQ(Call(id::kReadBytes, {r, bytes, 0, 3}), 3);
    EXPECT_EQ(ArrayBytes(bytes), (std::vector<uint8_t>{0x80, 0, 0x7f}));
    const int32_t s = Str("");
    Call(id::kReadString, {r, s});
    EXPECT_EQ(Text(s), "caf\xe9 \x80");
    // Everything written has been consumed, so one more read meets the end.
    EXPECT_EQ(Call(id::kReadInt, {r, 1}), -1);
    EXPECT_EQ(rig.TakeFault(), "");

    // Both name forms read the package's own file.
    const int32_t named = NewObject();
    Call(id::kOpenReadBuffer, {named, Str("data.bin")});
    EXPECT_EQ(Call(id::kReadLength, {named}), 13);
    EXPECT_EQ(Call(id::kReadInt, {named, 4}), -2147483647);
    const int32_t pooled = NewObject();
    Call(id::kOpenReadBufferPool, {pooled, Pool("data.bin")});
    EXPECT_EQ(Call(id::kReadLength, {pooled}), 13);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, SaveWriteBufferFailures)
{
    const int32_t w = Writer(4);
    Call(id::kWriteInt, {w, 1, 2});
    // A name must not lead out of the data folder, with slashes or with backslashes, and must not
    // be empty.
    for (const char* name : {"../escape", "a\\..\\..\\b", ""})
        EXPECT_EQ(Call(id::kSaveWriteBuffer, {w, Str(name)}), kBlobFailed) << name;
    SetField(w, 2, 5);  // beyond the capacity
    EXPECT_EQ(Call(id::kSaveWriteBuffer, {w, Str("beyond")}), kBlobFailed);
    // Nothing written is still a valid save and differs from having no buffer, which fails below.
    SetField(w, 2, 0);
    EXPECT_EQ(Call(id::kSaveWriteBuffer, {w, Str("empty")}), kBlobWritten);
    // Releases the writer's bytes, so the save after it has no buffer to take them from and must
    // leave no file.
    Call(id::kSetWriteBuffer, {w, 0, 0});
    EXPECT_EQ(Call(id::kSaveWriteBuffer, {w, Str("freed")}), kBlobFailed);
    EXPECT_FALSE(data.Has("freed.rs"));
}

// Method ids of the vm_data program by name, counted from its source as the assembler does.
std::map<std::string, int32_t> MethodIds()
{
    std::ifstream in(std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/vm_data/program.asm");
    std::map<std::string, int32_t> ids;
    std::string line;
    // Methods and natives share one numbering that starts at 1, so both directives advance it;
    // skipping either would shift the ids after it.
    int32_t next = 1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // Declared inside the loop, so a blank line leaves the directive empty instead of keeping
        // the one before and counting it twice.
        std::string directive, name;
        words >> directive >> name;
        if (directive == ".method" || directive == ".native")
            ids[name] = next++;
    }
    return ids;
}

TEST_F(BufferNatives, OpenReadBufferFromAConstructor)
{
    // at throws when the name is not in the map, which also covers a source file that could not be
    // read.
    const VmMethod* make = vm.GetMethod(MethodIds().at("make_reader"));
    for (const char* name : {"data.bin", "missing.bin"}) {
        auto t = std::make_unique<CVMThread>(vm, 0, 0, 0, 64);
        // The frame is laid out by hand, with the argument first and three more words above it. fp
        // is then set to the top of the stack and pc to the method's code, so the thread starts
        // inside the method as though it had been called.
        t->Push(Pool(name));
        t->Push(-2);
        t->Push(0);
        t->Push(1);
        t->fp = t->sp;
        t->pc = static_cast<int32_t>(make->code);
        // A marker that differs from both outcomes: finding 0 afterwards proves that the program
        // stored it.
        vm.SetGlobal(0, 12345);
        vm.RunThread(*t);
        EXPECT_EQ(rig.TakeFault(), "") << name;
        const int32_t made = vm.GetGlobal(0);
        if (std::string(name) == "missing.bin") {
            // A failed open deletes the object under construction, and the program is left with a
            // null reference.
            EXPECT_EQ(made, 0);
        } else {
            ASSERT_NE(made, 0);
            EXPECT_EQ(Call(id::kReadLength, {made}), 13);
        }
    }
}

TEST_F(BufferNatives, OpenReadBufferFailuresDeleteTheObject)
{
    // With fewer than six words below, the stack is left alone.
    const int32_t b = NewObject();
    // The stack is built by hand so that it holds exactly one word, 77, below the two arguments.
    thread.sp = 0;
    thread.Push(77);
    thread.Push(b);
    thread.Push(Str("missing.bin"));
    thread.CallNative(id::kOpenReadBuffer);
    // Both arguments are popped and the word below them stays, so one remains.
    EXPECT_EQ(thread.sp, 1);
    EXPECT_EQ(thread.stack[0], 77);
    EXPECT_FALSE(vm.IsValidReference(b));
    thread.sp = 0;
    EXPECT_EQ(rig.TakeFault(), "");

    // An empty file opens and keeps its object; only a name that leads out of the package deletes
    // it.
    for (const char* name : {"../data.bin", "empty.bin"}) {
        const int32_t o = NewObject();
        Call(id::kOpenReadBuffer, {o, Str(name)});
        EXPECT_EQ(vm.IsValidReference(o), std::string(name) == "empty.bin") << name;
    }
}

// A package file larger than kMaxNativeBytes opens no read buffer: the object goes as for a
// missing file. Its size is still answered.
TEST_F(BufferNatives, OpenReadBufferOfAFileAboveTheCap)
{
    testsupport::TempDir package;
    std::filesystem::copy_file(FixtureFolder("vm_data") + "/allscripts1.bin", package / "allscripts1.bin");
    { std::ofstream(package / "huge.bin"); }
    // Widened to 64 bits before the 1 is added, and grown by resizing so that no data has to be
    // written.
    std::filesystem::resize_file(package / "huge.bin", uint64_t{kMaxNativeBytes} + 1);  // sparse
    { std::ofstream(package / "cap.bin"); }
    std::filesystem::resize_file(package / "cap.bin", uint64_t{kMaxNativeBytes});
    // The rig's services and the host each hold a package folder, and both have to name the new
    // one.
    rig.services.folder = package.Path();
    host::SetPackageDir(package.Path());

    EXPECT_EQ(Call(id::kGetFileSize, {Str("huge.bin")}), kMaxNativeBytes + 1);
    const int32_t huge = NewObject();
    Call(id::kOpenReadBuffer, {huge, Str("huge.bin")});
    EXPECT_FALSE(vm.IsValidReference(huge));
    // The cap itself is allowed: a file of exactly kMaxNativeBytes opens and reports its full
    // length.
    const int32_t cap = NewObject();
    Call(id::kOpenReadBuffer, {cap, Str("cap.bin")});
    ASSERT_TRUE(vm.IsValidReference(cap));
    EXPECT_EQ(Call(id::kReadLength, {cap}), kMaxNativeBytes);
    Call(id::kSetReadBytes, {cap, 0, 0});  // frees the 64 MB
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(BufferNatives, SetReadBufferBytes)
{
    const int32_t b = Reader({5, 6});
    const int32_t slot = Field(b, 1);
    // Position 9 lies outside both the old and the new bytes, so the 0 below can only come from
    // the reset.
    SetField(b, 2, 9);
    Call(id::kSetReadBytes, {b, 1, Bytes({1, 2, 3})});
    // The new bytes are expected in another slot, so a copy of the old slot number does not lead
    // to them.
    EXPECT_NE(Field(b, 1), slot);
    EXPECT_EQ(Field(b, 2), 0);
    EXPECT_EQ(Call(id::kReadLength, {b}), 3);
    Call(id::kSetReadBytes, {b, 0, 0});
    // Started after the release, so the capture holds only what the two reads log.
    testsupport::LogCapture log;
    EXPECT_EQ(Call(id::kReadLength, {b}), 0);
    EXPECT_EQ(Call(id::kReadInt, {b, 1}), -1);
    EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(Field(b, 1)) + " in native 294")) << log.All();
    Call(id::kSetReadBytes, {b, 1, vm.NewArray(2, 4)});
    EXPECT_EQ(rig.TakeFault(), "byte array expected");
}

TEST_F(BufferNatives, ArrayCopy)
{
    const int32_t a = Bytes({1, 2, 3, 4});
    const int32_t ints = vm.NewArray(4, 4);
    for (int32_t native : {19, 20, 21, 22}) {
        Call(native, {a, 0, a, 1, 3});
        EXPECT_EQ(rig.TakeFault(), "");
    }
    // Upwards within one array repeats the first element.
    EXPECT_EQ(ArrayBytes(a), (std::vector<uint8_t>{1, 1, 1, 1}));
    // Types are compared even when nothing is copied, as the second case shows. Both ends are
    // checked against the length of 4: start 2 with count 3 reaches 5 and faults, naming the side
    // it happened on. A negative count is reported against the source.
    const struct {
        int32_t source;
        int32_t start;
        int32_t target;
        int32_t targetStart;
        int32_t count;
        const char* fault;
    } cases[] = {
        {a, 0, a, 0, 0, ""},
        {a, 0, ints, 0, 0, "type of arrays differs"},
        {a, 2, a, 0, 3, "length exceeds array src array length"},
        {a, 0, a, 2, 3, "length exceeds array dest array length"},
        {a, 0, a, 0, -1, "length exceeds array src array length"},
        {a, -1, a, 0, 1, "length exceeds array src array length"},
    };
    for (const auto& c : cases) {
        Call(id::kArrayCopy, {c.source, c.start, c.target, c.targetStart, c.count});
        EXPECT_EQ(rig.TakeFault(), c.fault);
    }
}

struct FileNatives : DataRig {};

TEST_F(FileNatives, FileSizes)
{
    // An empty file answers 0 and a missing one -1, so the two stay distinct. Names that climb out
    // of the package, absolute paths and the empty name count as missing.
    const struct {
        const char* name;
        int32_t size;
    } cases[] = {{"data.bin", 13}, {"empty.bin", 0}, {"missing.bin", -1}, {"../data.bin", -1},
                 {"", -1}, {"/etc/passwd", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(Call(id::kGetFileSize, {Str(c.name)}), c.size) << c.name;
}

TEST_F(FileNatives, RecordStores)
{
    // Deleting a store that does not exist succeeds, so scripts need not check first.
    EXPECT_EQ(Call(id::kDeleteRecordStore, {Str("absent")}), 1);
    const int32_t bytes = Bytes({1, 2, 3, 4});
    // Start 1 and count 2 take the elements 2 and 3, so the blob has 2 bytes and begins with 2.
    EXPECT_EQ(Call(id::kWriteRecordStore, {Str("rs"), bytes, 1, 2}), kBlobWritten);
    CBuffer<u8> blob;
    ASSERT_TRUE(BlobStoreRead("rs", blob));
    EXPECT_EQ(blob.GetLength(), 2);
    EXPECT_EQ(blob[0], 2);
    // A count of 0 still creates the store, as an empty file.
    EXPECT_EQ(Call(id::kWriteRecordStore, {Str("zero"), bytes, 0, 0}), kBlobWritten);
    EXPECT_TRUE(data.Has("zero.rs"));
    EXPECT_EQ(Call(id::kDeleteRecordStore, {Str("rs")}), 1);
    EXPECT_FALSE(data.Has("rs.rs"));
    EXPECT_EQ(Call(id::kWriteRecordStore, {Str("../up"), bytes, 0, 4}), kBlobFailed);
    EXPECT_EQ(Call(id::kWriteRecordStore, {Str(""), bytes, 0, 4}), kBlobFailed);
    EXPECT_EQ(Call(id::kDeleteAll, {}), kNoResult);  // the system names no stores
    EXPECT_TRUE(data.Has("zero.rs"));
    EXPECT_EQ(rig.TakeFault(), "");

    // In the second case 3 + 2 = 5 passes the 4 elements. Each of these both faults and answers
    // kBlobFailed.
    const struct {
        int32_t array;
        int32_t start;
        int32_t count;
        const char* fault;
    } faults[] = {
        {bytes, 0, -1, "length exceeds array src array length"},
        {bytes, 3, 2, "length exceeds array src array length"},
        {bytes, -1, 1, "length exceeds array src array length"},
        {vm.NewArray(4, 2), 0, 1, "byte array expected"},
    };
    for (const auto& c : faults) {
        EXPECT_EQ(Call(id::kWriteRecordStore, {Str("bad"), c.array, c.start, c.count}), kBlobFailed);
        EXPECT_EQ(rig.TakeFault(), c.fault);
    }
    // One check after the loop is enough: none of the cases may have created the file.
    EXPECT_FALSE(data.Has("bad.rs"));
}

TEST_F(FileNatives, TestRms)
{
    // The count is a size to try: 0 passes, while a negative one or one above kMaxNativeBytes is
    // refused.
    const struct {
        int32_t count;
        int32_t result;
    } cases[] = {{0, 1}, {1000, 1}, {-1, 0}, {kMaxNativeBytes + 1, 0}, {INT32_MAX, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Call(id::kTestRms, {c.count}), c.result) << c.count;
        // The trial must not leave its file behind, whether it passed or failed.
        EXPECT_FALSE(data.Has("testrms.rs"));
    }
}

}  // namespace
