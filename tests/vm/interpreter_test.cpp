#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"

namespace {

using vmtest::VmRig;

// Method ids of the vm_code program by name, counted from its source as the assembler does.
std::map<std::string, int32_t> MethodIds()
{
    std::ifstream in(std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/vm_code/program.asm");
    std::map<std::string, int32_t> ids;
    std::string line;
    int32_t next = 1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive, name;
        words >> directive >> name;
        if (directive == ".method" || directive == ".native")
            ids[name] = next++;
    }
    return ids;
}

struct Interpreter : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.Load()); }

    // A thread entered into the method as a callback is (receiver and arguments first).
    std::unique_ptr<CVMThread> Enter(const std::string& name, std::vector<int32_t> args = {})
    {
        const VmMethod* m = vm.GetMethod(ids.at(name));
        auto t = std::make_unique<CVMThread>(vm, 0, 0, 0, 64);
        for (int32_t a : args)
            t->Push(a);
        t->Push(-2);
        t->Push(0);
        t->Push(static_cast<int32_t>(args.size()));
        t->fp = t->sp;
        t->sp += m->locals;
        t->pc = static_cast<int32_t>(m->code);
        return t;
    }
    int32_t Result(const std::string& name)
    {
        auto t = Enter(name);
        vm.RunThread(*t);
        return vm.GetGlobal(0);
    }

    VmRig rig{vmtest::FixtureFolder("vm_code")};
    CClassVM& vm = rig.vm;
    std::map<std::string, int32_t> ids = MethodIds();
};

TEST_F(Interpreter, Results)
{
    struct Case {
        const char* method;
        int32_t result;
    } cases[] = {
        {"add_wraps", INT32_MIN}, {"sub_wraps", INT32_MAX}, {"mul_low_bits", 65536},
        {"div_truncates", -3}, {"rem_sign_of_a", -1}, {"div_by_zero", 0}, {"rem_by_zero", 0},
        {"div_min_by_minus_one", INT32_MIN}, {"rem_min_by_minus_one", 0}, {"neg_min", INT32_MIN},
        {"inc_dec", INT32_MAX - 1}, {"locals_inc_dec", 11}, {"bits", -247}, {"shl_by_32", 0},
        {"shl_by_288", 6}, {"shr_sign_fill", -1}, {"ushr_28", 15}, {"compare", 2}, {"logic", 2},
        {"mul_add", 14}, {"narrow", -32769}, {"jumps", 3}, {"loop_back", 5}, {"switch_first", 10},
        {"switch_last_backwards", 2}, {"switch_empty", 4}, {"globals", 6}, {"static_call", 42},
        {"objects", 145}, {"casts", 2}, {"arrays", 34}, {"dup_pop", 12},
        {"locals_uncleared", 7}, {"locals_cleared", 0},
    };
    for (const Case& c : cases) {
        vm.SetGlobal(0, 12345);
        EXPECT_EQ(Result(c.method), c.result) << c.method;
        EXPECT_TRUE(rig.services.faults.empty()) << c.method << ": " << rig.TakeFault();
    }
}

TEST_F(Interpreter, CallsRestoreTheFrame)
{
    auto t = Enter("static_call");
    const int32_t sp = t->sp;
    vm.RunThread(*t);
    EXPECT_EQ(vm.GetGlobal(0), 42);
    EXPECT_EQ(t->sp, sp);  // the return of the callback's base frame pushes nothing
}

TEST_F(Interpreter, YieldResumesAtTheNextInstruction)
{
    auto t = Enter("yields");
    vm.RunThread(*t);
    EXPECT_EQ(vm.GetGlobal(0), 1);
    vm.RunThread(*t);
    EXPECT_EQ(vm.GetGlobal(0), 2);
}

TEST_F(Interpreter, Faults)
{
    struct Case {
        const char* method;
        std::string text;
    } cases[] = {
        {"underflow", "VM stack underflow"},
        {"overflow", "VM stack overflow"},
        {"undefined", "undefined OpCode called"},
        {"runs_off_the_end", "undefined OpCode called"},
        {"jumps_past_the_end", "undefined OpCode called"},
        {"jumps_before_the_start", "undefined OpCode called"},
        {"bad_local", "VM stack overflow"},
        {"blocks", "native function missing, id = 4"},
    };
    for (const Case& c : cases) {
        auto t = Enter(c.method);
        vm.RunThread(*t);
        const std::string fault = rig.services.faults.empty() ? "" : rig.services.faults.front();
        EXPECT_EQ(fault.substr(0, c.text.size()), c.text) << c.method;
        rig.services.faults.clear();
    }
}

// The two words of add and if_lt at every edge of the stack (sizes 0 to 5, sp outside, at and
// inside the bounds): the same faults in the same order, the same words and the same branch as
// single pops from the top would give.
TEST_F(Interpreter, TwoWordOperandsAtTheStackEdges)
{
    for (const char* method : {"two_words_add", "two_words_compare"}) {
        const bool compare = std::string(method) == "two_words_compare";
        const int32_t code = static_cast<int32_t>(vm.GetMethod(ids.at(method))->code);
        for (int32_t size = 0; size <= 5; ++size) {
            for (int32_t sp : {-1, 0, 1, 2, 3, size - 1, size, size + 1, INT32_MIN, INT32_MAX}) {
                CVMThread t(vm, 0, code, 0, size);
                for (int32_t k = 0; k < size; ++k)
                    t.stack[static_cast<size_t>(k)] = 10 * (k + 1) * (k % 2 == 0 ? 1 : -1);
                const std::vector<int32_t> before = t.stack;
                t.sp = sp;
                t.fp = 0;
                // The plain model: b, then a, each a single checked pop; add pushes a + b.
                std::vector<std::string> faults;
                int32_t modelSp = sp;
                auto pop = [&] {
                    if (modelSp <= 0 || modelSp > size) {
                        faults.push_back("VM stack underflow");
                        return 0;
                    }
                    return before[static_cast<size_t>(--modelSp)];
                };
                const int32_t b = pop();
                const int32_t a = pop();
                std::vector<int32_t> after = before;
                if (!compare) {
                    if (modelSp < 0 || modelSp >= size)
                        faults.push_back("VM stack overflow");
                    else
                        after[static_cast<size_t>(modelSp++)] = a + b;
                }
                vm.RunThread(t);
                ASSERT_EQ(rig.services.faults.size(), faults.size()) << method << " size " << size << " sp " << sp;
                for (size_t k = 0; k < faults.size(); ++k)
                    EXPECT_EQ(rig.services.faults[k].substr(0, faults[k].size()), faults[k]) << method << " sp " << sp;
                rig.services.faults.clear();
                EXPECT_EQ(t.sp, modelSp) << method << " size " << size << " sp " << sp;
                EXPECT_EQ(t.stack, after) << method << " size " << size << " sp " << sp;
                if (compare && faults.empty()) {
                    // Not taken: the first yield; taken: the one after it. (A fault ends the run.)
                    EXPECT_EQ(t.pc, code + (a < b ? 4 : 3)) << "size " << size << " sp " << sp;
                }
            }
        }
    }
}

TEST_F(Interpreter, NativesStopTheThreadWhenTheyAsk)
{
    int calls = 0;
    CClassVM::InstalledNativeTable natives(10);
    natives[4] = [&](CVMThread&) { return ++calls == 1; };
    vm.InstallNatives(&natives);
    auto t = Enter("blocks");
    vm.SetGlobal(0, 0);
    vm.RunThread(*t);
    EXPECT_EQ(vm.GetGlobal(0), 0);  // stopped after the native
    vm.RunThread(*t);
    EXPECT_EQ(vm.GetGlobal(0), 5);
    vm.InstallNatives(nullptr);
}

// A static call of a native takes its own path; what a thread sees after it is what the general
// invoke gives: the answer, pc, sp and fp, the stop, the fault.
TEST_F(Interpreter, StaticCallsOfNativesMatchTheGeneralInvoke)
{
    CClassVM::InstalledNativeTable natives(10);
    natives[4] = [](CVMThread& t) { return t.Push(77); };
    struct Case {
        const char* what;
        int32_t method;
        bool testNatives;
    } cases[] = {
        {"built native", ids.at("cell"), false},
        {"installed native", ids.at("blocker"), true},
        {"native without a body", ids.at("blocker"), false},
        {"bytecode method", ids.at("add2"), false},
        {"method 0", 0, false},
        {"past the last method", vm.MethodCount() + 1, false},
    };
    for (const Case& c : cases) {
        vm.InstallNatives(c.testNatives ? &natives : nullptr);
        struct Seen {
            bool stopped;
            int32_t pc, sp, fp;
            std::vector<int32_t> stack;
            std::string fault;
        };
        auto call = [&](bool general) {
            CVMThread t(vm, 0, 0, 0, 16);
            t.pc = 9;
            t.Push(3);
            t.Push(2);
            t.fp = 1;
            const bool stopped = general ? t.Invoke(vm.GetMethod(c.method)) : t.InvokeStatic(c.method);
            return Seen{stopped, t.pc, t.sp, t.fp, t.stack, rig.TakeFault()};
        };
        const Seen fast = call(false);
        const Seen general = call(true);
        EXPECT_EQ(fast.stopped, general.stopped) << c.what;
        EXPECT_EQ(fast.pc, general.pc) << c.what;
        EXPECT_EQ(fast.sp, general.sp) << c.what;
        EXPECT_EQ(fast.fp, general.fp) << c.what;
        EXPECT_EQ(fast.stack, general.stack) << c.what;
        EXPECT_EQ(fast.fault, general.fault) << c.what;
    }
    vm.InstallNatives(nullptr);
}

// After a native the run asks whether the engine quits only when the owner says its answer may
// have changed; a native that quits stops the script before its next instruction either way.
TEST_F(Interpreter, ANativeThatQuitsStopsTheScript)
{
    struct Case {
        const char* what;
        bool askAtEveryLoop;
        bool quits;
        int32_t result;
    } cases[] = {
        {"owner that asks at every loop, quit", true, true, 0},
        {"engine's own owner, quit", false, true, 0},
        {"engine's own owner, no quit", false, false, 5},
    };
    for (const Case& c : cases) {
        CClassVM::InstalledNativeTable natives(10);
        natives[4] = [&](CVMThread&) {
            if (c.quits) {
                rig.services.faults.emplace_back("quit");  // the recorder then answers yes
                rig.services.askAtEveryLoop = true;        // as a quit request sets it
            }
            return false;
        };
        vm.InstallNatives(&natives);
        rig.services.askAtEveryLoop = c.askAtEveryLoop;
        vm.SetGlobal(0, 0);
        auto t = Enter("blocks");
        vm.RunThread(*t);
        EXPECT_EQ(vm.GetGlobal(0), c.result) << c.what;
        rig.services.faults.clear();
        vm.InstallNatives(nullptr);
    }
    rig.services.askAtEveryLoop = true;
}

// A loop without calls asks whether the engine quits at every 256th backward jump, by jmp or by
// switch; the first turn's native makes it quit without the owner saying the answer changed.
TEST_F(Interpreter, ALoopAsksWhetherTheEngineQuitsEvery256BackwardJumps)
{
    CClassVM::InstalledNativeTable natives(10);
    natives[4] = [&](CVMThread&) {
        rig.services.faults.emplace_back("quit");  // the recorder then answers yes
        return false;
    };
    vm.InstallNatives(&natives);
    rig.services.askAtEveryLoop = false;
    for (const char* method : {"quits_in_a_jump_loop", "quits_in_a_switch_loop"}) {
        vm.SetGlobal(0, 0);
        auto t = Enter(method);
        vm.RunThread(*t);
        EXPECT_EQ(vm.GetGlobal(0), 256) << method;
        rig.services.faults.clear();
    }
    rig.services.askAtEveryLoop = true;
    vm.InstallNatives(nullptr);
}

constexpr int32_t kBase = 1, kSub = 2;

TEST_F(Interpreter, ThreadsOfObjects)
{
    const int32_t a = vm.NewObject(kBase);
    const int32_t b = vm.NewObject(kBase);
    EXPECT_EQ(vm.StartThread(a, 5, 16), 0);
    EXPECT_EQ(vm.StartThread(b, 1, 16), 1);
    EXPECT_EQ(vm.StartThread(a, 0, 16), 0);  // it has one
    EXPECT_EQ(vm.GetWellKnownField(a, 41), 1);
    EXPECT_EQ(vm.FindThread(b), 1);
    vm.SortThreads(0, vm.ThreadCount() - 1);
    EXPECT_EQ(vm.ThreadAt(0)->receiver, b);
    // The body returns from its base frame: the thread stops itself.
    vm.RunThread(*vm.ThreadAt(0));
    EXPECT_EQ(vm.GetGlobal(1), 1);
    EXPECT_EQ(vm.FindThread(b), -1);
    EXPECT_EQ(vm.GetWellKnownField(b, 41), 0);
    EXPECT_EQ(vm.StartThread(vm.NewArray(2, 4), 0, 16), -1);
    rig.services.faults.clear();
    EXPECT_TRUE(vm.StopThread(a));
    EXPECT_FALSE(vm.StopThread(a));
    EXPECT_EQ(vm.ThreadCount(), 0);
    EXPECT_EQ(vm.StartThread(a, 0, 1 << 21), -1);  // a stack beyond the limit
    ASSERT_EQ(vm.StartThread(a, 0, 2), 0);           // grows to hold the base frame
    EXPECT_EQ(vm.ThreadAt(0)->stack.size(), 4u);
    EXPECT_EQ(vm.ThreadAt(0)->fp, 4);
}

TEST_F(Interpreter, AThreadThatDeletesItsOwnObjectEnds)
{
    const int32_t s = vm.NewObject(kSub);
    ASSERT_EQ(vm.StartThread(s, 0, 8), 0);
    vm.SetGlobal(1, 0);
    vm.ThreadAt(0)->Run();
    EXPECT_EQ(vm.GetGlobal(1), 0);  // nothing ran after the delete
    EXPECT_EQ(vm.ThreadCount(), 0);
    EXPECT_FALSE(vm.IsValidReference(s));
    EXPECT_TRUE(rig.services.faults.empty()) << rig.TakeFault();
}

TEST_F(Interpreter, SortKeepsThePartsOrderOnHostilePriorities)
{
    VmRig big(vmtest::FixtureFolder("vm_code"));
    ASSERT_TRUE(big.Load());
    std::vector<int32_t> objects;
    for (int32_t i = 0; i < 60; ++i) {
        objects.push_back(big.vm.NewObject(kBase));
        big.vm.StartThread(objects.back(), (i * 37) % 11 - 5, 8);
    }
    big.vm.SortThreads(0, big.vm.ThreadCount() - 1);
    for (int32_t i = 1; i < big.vm.ThreadCount(); ++i)
        EXPECT_LE(big.vm.ThreadAt(i - 1)->priority, big.vm.ThreadAt(i)->priority);
}

}  // namespace
