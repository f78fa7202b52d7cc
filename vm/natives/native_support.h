#pragma once

// The frame every native body works in. A body pops exactly its arguments (the last pushed
// first), pushes at most one result and answers true when its thread must stop running for now.
// Bodies live in one file per family (vm/natives/<family>.cpp), each with one table of
// {id, body}; vm/natives/native_families.inc lists the families, and the dispatch is built from
// them and checked against the generated id table (tools/classasm/natives.txt).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/vm_thread.h"

struct NativeEntry {
    int32_t id;
    NativeBody body;
};

#define CORVELLO_NATIVE_FAMILY(family) std::span<const NativeEntry> family##Natives();
#include "vm/natives/native_families.inc"
#undef CORVELLO_NATIVE_FAMILY

// The body registered for an id; null for a missing native.
NativeBody FindNativeBody(int32_t id);
// The whole dispatch, indexed by id from 0 to kLastNativeId (null for a missing native).
std::span<const NativeBody> NativeBodies();
// What went wrong while the dispatch was built (an id outside the table, an id the table lists
// without a native, an id registered twice); empty when every family agrees with the table.
const std::vector<std::string>& NativeRegistryErrors();

// The arguments one pop at a time, for a stack that does not hold them all: each pop past the
// bottom faults and reads 0. Out of line and cold, so that the common path below keeps the
// arguments in registers and needs no stack frame in the native.
template <size_t N>
[[gnu::noinline, gnu::cold]] std::array<int32_t, N> PopArgumentsSingly(CVMThread& thread)
{
    std::array<int32_t, N> args;
    for (size_t i = N; i-- > 0;)
        thread.Pop(args[i]);
    return args;
}

// The arguments of a native in the order of the call: element 0 is the first argument, popped
// last. After a stack fault the values not taken are 0.
template <size_t N>
std::array<int32_t, N> PopArguments(CVMThread& thread)
{
    // One check for all; a stack too short faults as the single pops do.
    const int32_t* top = nullptr;
    if (!thread.PopBlock(static_cast<int32_t>(N), top)) [[unlikely]]
        return PopArgumentsSingly<N>(thread);
    std::array<int32_t, N> args;  // the loop writes each element
    for (size_t i = 0; i < N; ++i)
        args[i] = top[i];
    return args;
}

// Pushes the arguments back in the order of the call (a blocking native's first call).
template <size_t N>
void PushArguments(CVMThread& thread, const std::array<int32_t, N>& args)
{
    for (int32_t v : args)
        thread.Push(v);
}

// Natives that only take their arguments, and those that then push a fixed answer.
template <int32_t Pops>
bool Inert(CVMThread& thread)
{
    PopArguments<Pops>(thread);
    return false;
}

template <int32_t Pops, int32_t Answer>
bool Constant(CVMThread& thread)
{
    PopArguments<Pops>(thread);
    thread.Push(Answer);
    return false;
}
