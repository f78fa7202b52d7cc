// Natives by id that one machine takes ahead of its built ones for the lifetime of a test: the
// machine's tests run bytecode that calls them, ids without a body stay missing natives.
// Header-only for fuzz/ and bench/.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace testsupport {

class TestNatives {
public:
    static constexpr int32_t kIds = 702;

    // Given to the machine, which its threads made from now on call first.
    explicit TestNatives(CClassVM& vm) : table_(kIds), vm_(&vm) { vm.InstallNatives(&table_); }
    // Kept for machines made later, each given the table with InstallOn.
    TestNatives() : table_(kIds) {}
    ~TestNatives()
    {
        if (vm_)
            vm_->InstallNatives(nullptr);
    }
    void InstallOn(CClassVM& vm) const { vm.InstallNatives(&table_); }
    TestNatives(const TestNatives&) = delete;
    TestNatives& operator=(const TestNatives&) = delete;

    void Set(int32_t id, CVMThread::Native body) { table_.at(static_cast<size_t>(id)) = std::move(body); }

    // A native of argCount arguments that waits for an exclusive task of the kind through
    // CVMThread::BlockInNative; its resumed call pushes answer(arguments). starts counts the
    // first calls.
    void SetBlocking(int32_t id, int32_t kind, int32_t argCount,
                     std::function<int32_t(const std::vector<int32_t>&)> answer)
    {
        Set(id, [this, id, kind, argCount, answer = std::move(answer)](CVMThread& t) {
            std::vector<int32_t> args(static_cast<size_t>(argCount));
            for (int32_t i = argCount - 1; i >= 0; --i)
                if (!t.Pop(args[static_cast<size_t>(i)]))
                    return true;
            if (BlockWith(t, id, kind, args))
                return true;
            if (answer)
                t.Push(answer(args));
            return false;
        });
    }

    int32_t starts = 0;

private:
    bool BlockWith(CVMThread& t, int32_t id, int32_t kind, const std::vector<int32_t>& args)
    {
        auto start = [this] { ++starts; };
        switch (args.size()) {
        case 0: return t.BlockInNative(id, kind, {}, start);
        case 1: return t.BlockInNative(id, kind, {args[0]}, start);
        case 2: return t.BlockInNative(id, kind, {args[0], args[1]}, start);
        default: return t.BlockInNative(id, kind, {args[0], args[1], args[2]}, start);
        }
    }

    CClassVM::InstalledNativeTable table_;
    CClassVM* vm_ = nullptr;
};

}  // namespace testsupport
