// The data natives through the native call: 10^6 `readInt` of 4 bytes against 10^6 calls with
// the same arguments through the same call path of a native that reads 4 bytes from a plain
// buffer, and 10^5 `appendString` against CString8 appends of the same texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "bench/vm_machine.h"
#include "host/files.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "tests/support/script_settings.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/native_tables.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

namespace {

constexpr int32_t kReads = 1000000;
constexpr int32_t kAppends = 100000;
// Both sides start the text again after this many appends, so that neither measures copying a
// text of megabytes.
constexpr int32_t kAppendsPerText = 100;
// "0" and the appends of "12345".
constexpr int64_t kTextLength = 1 + 5 * kAppendsPerText;
constexpr int32_t kAppendString = 219;
constexpr int32_t kCreateString = 210;
constexpr int32_t kSetReadBytes = 292;
constexpr int32_t kFromInt = 215;
// The fixture's record of readInt.
constexpr int32_t kReadIntMethod = 5;

class Services : public testsupport::NullEngineServices {
public:
    // As the engine's own owner: its quit answer changes only with a quit request.
    Services() { askAtEveryLoop = false; }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(CORVELLO_BENCH_FIXTURE, format, args, argCount);
    }
};

// The vm_data fixture's machine: class 1 has the fields that strings and buffers use.
struct Machine {
    Machine()
    {
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = 1 << 22;
        testsupport::MakeScriptSettings(services.settings, sizes);
        vm.Attach(scene);
        loaded = vm.LoadClassFile("allscripts1.bin") && IsNative(kReadIntMethod, native_id::readInt);
    }
    bool IsNative(int32_t method, int32_t id)
    {
        const VmMethod* record = vm.GetMethod(method);
        return record && record->IsNative() && record->code == static_cast<uint32_t>(id);
    }
    int32_t Call(int32_t id, std::initializer_list<int32_t> args)
    {
        for (int32_t a : args)
            thread.Push(a);
        thread.CallNative(id);
        int32_t result = 0;
        if (thread.sp > 0)
            thread.Pop(result);
        return result;
    }

    Services services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 64};
    bool loaded = false;
};

std::vector<uint8_t> Bytes()
{
    std::vector<uint8_t> bytes(4 * static_cast<size_t>(kReads));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

// What the reads add up to: every 4 bytes of Bytes(), little-endian.
uint32_t ExpectedSum()
{
    const std::vector<uint8_t> bytes = Bytes();
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        sum += v;
    }
    return sum;
}

// A read buffer over Bytes(), made through the natives a script would call.
int32_t ReadBufferOverBytes(Machine& m)
{
    const std::vector<uint8_t> bytes = Bytes();
    const int32_t array = m.vm.NewArray(static_cast<int32_t>(bytes.size()), 1);
    m.vm.CopyToByteArray(array, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    const int32_t buffer = m.vm.NewObject(1);
    m.Call(kSetReadBytes, {buffer, 1, array});
    return buffer;
}

// Both sides call as a script's call_static does (benchvm::Caller), and take the answer off.
uint32_t ReadInts(Machine& m, int32_t buffer)
{
    m.vm.SetWellKnownField(buffer, kFieldReadPosition, 0);
    m.thread.sp = 0;
    benchvm::Caller script(m.thread);
    uint32_t sum = 0;
    for (int32_t i = 0; i < kReads; ++i) {
        script.Push(buffer);
        script.Push(4);
        script.CallStatic(kReadIntMethod);
        sum += static_cast<uint32_t>(script.Pop());
    }
    return sum;
}

// The reference's buffer: the bytes and the read position in plain fields.
struct PlainBuffer {
    std::vector<uint8_t> bytes = Bytes();
    int32_t position = 0;
};
PlainBuffer* gPlain = nullptr;

// The reference's native: readInt's arguments and answer on the stack as readInt takes them,
// then 4 bytes read at the position with a bounds check, and the position moved. What readInt
// adds is finding the buffer from its object: the object's two fields and the byte-buffer slot.
bool PlainReadInt(CVMThread& t)
{
    const int32_t* args = nullptr;
    if (!t.PeekBlock(2, args)) [[unlikely]]
        return true;
    PlainBuffer& plain = *gPlain;
    const int32_t n = args[1];
    const int32_t p = plain.position;
    const auto size = static_cast<int32_t>(plain.bytes.size());
    if (static_cast<uint32_t>(p) > static_cast<uint32_t>(size) || n < 4 || n > size - p) [[unlikely]] {
        t.ReplaceBlock(2, -1);
        return false;
    }
    uint32_t value;
    std::memcpy(&value, plain.bytes.data() + p, sizeof value);
    t.ReplaceBlock(2, static_cast<int32_t>(value));
    plain.position = p + n;
    return false;
}
// The reference's dispatch: PlainReadInt at readInt's id.
const NativeBody* PlainTable()
{
    static const std::vector<NativeBody> table = [] {
        std::vector<NativeBody> bodies(native_id::readInt + 1, nullptr);
        bodies[native_id::readInt] = PlainReadInt;
        return bodies;
    }();
    return table.data();
}
const NativeBody* const volatile gPlainTable = PlainTable();
const volatile uint32_t gPlainTableSize = native_id::readInt + 1;

uint32_t ReadPlainInts(Machine& m, int32_t buffer, PlainBuffer& plain)
{
    plain.position = 0;
    gPlain = &plain;
    m.thread.sp = 0;
    benchvm::Caller script(m.thread);
    uint32_t sum = 0;
    for (int32_t i = 0; i < kReads; ++i) {
        script.Push(buffer);
        script.Push(4);
        script.CallStaticThrough(kReadIntMethod, gPlainTable, gPlainTableSize);
        sum += static_cast<uint32_t>(script.Pop());
    }
    return sum;
}

void BM_ReadIntOurs(benchmark::State& state)
{
    Machine m;
    if (!m.loaded) {
        state.SkipWithError("no class file");
        return;
    }
    const int32_t buffer = ReadBufferOverBytes(m);
    uint32_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(ReadInts(m, buffer));
    bench::Done(state, "the sum of the ints read", sum, ExpectedSum());
}
BENCHMARK(BM_ReadIntOurs)->Name("vm_read_int_1e6/ours")->Unit(benchmark::kMillisecond);

void BM_ReadIntReference(benchmark::State& state)
{
    Machine m;
    if (!m.loaded) {
        state.SkipWithError("no class file");
        return;
    }
    const int32_t buffer = ReadBufferOverBytes(m);
    PlainBuffer plain;
    uint32_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(ReadPlainInts(m, buffer, plain));
    bench::Done(state, "the sum of the ints read", sum, ExpectedSum());
}
BENCHMARK(BM_ReadIntReference)->Name("vm_read_int_1e6/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_read_int_1e6", 1.5, "the same calls of a plain bounds-checked read");

void BM_AppendStringOurs(benchmark::State& state)
{
    Machine m;
    if (!m.loaded) {
        state.SkipWithError("no class file");
        return;
    }
    const int32_t text = m.vm.NewObject(1);
    const int32_t tail = m.vm.NewObject(1);
    m.Call(kCreateString, {text, 1});
    m.Call(kCreateString, {tail, 1});
    m.Call(kFromInt, {tail, 12345});
    for (auto _ : state) {
        for (int32_t i = 0; i < kAppends; ++i) {
            if (i % kAppendsPerText == 0)
                m.Call(kFromInt, {text, 0});
            m.Call(kAppendString, {text, tail});
        }
    }
    bench::Done(state, "the last text's length",
                m.vm.GetTextLine(m.vm.GetWellKnownField(text, kFieldStringLine)).GetLength(), kTextLength);
}
BENCHMARK(BM_AppendStringOurs)->Name("vm_append_string_1e5/ours")->Unit(benchmark::kMillisecond);

void BM_AppendStringReference(benchmark::State& state)
{
    const CString8 tail("12345");
    int64_t length = 0;
    for (auto _ : state) {
        CString8 text;
        for (int32_t i = 0; i < kAppends; ++i) {
            if (i % kAppendsPerText == 0)
                text = "0";
            text.Append(tail);
        }
        benchmark::DoNotOptimize(text.GetData());
        length = text.GetLength();
    }
    bench::Done(state, "the last text's length", length, kTextLength);
}
BENCHMARK(BM_AppendStringReference)->Name("vm_append_string_1e5/reference")->Unit(benchmark::kMillisecond);
CORVELLO_REFERENCE("vm_append_string_1e5", "CString8 appends of the same texts");

// --run-once=ours|reference makes the 10^6 calls once inside Measured: bench/vm_ir.sh counts
// their instructions under callgrind.
[[gnu::noinline]] uint32_t Measured(Machine& m, int32_t buffer, PlainBuffer& plain, bool ours)
{
    return ours ? ReadInts(m, buffer) : ReadPlainInts(m, buffer, plain);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        Machine m;
        if (!m.loaded)
            return 1;
        const int32_t buffer = ReadBufferOverBytes(m);
        PlainBuffer plain;
        const uint32_t sum = Measured(m, buffer, plain, std::strcmp(argv[1] + 11, "ours") == 0);
        bench::Require(sum == ExpectedSum(), "the ints read are not the buffer's");
        std::printf("%u\n", sum);
        return 0;
    }
    return ::bench::Main(argc, argv);
}
