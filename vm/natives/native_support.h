#pragma once

// The frame every native body works in. A body pops exactly its arguments (the last pushed
// first), pushes at most one result and answers true when its thread must stop running for now.
// Bodies live in one file per family (vm/natives/<family>.cpp), each defined by name with
// CORVELLO_NATIVE; the dispatch is generated from tools/classasm/natives.txt, which also gives the
// bodies of the natives that only take their arguments or answer a fixed value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/vm_thread.h"

// Defines the native NAME of the list as BODY, a function of the family's own: a name the list does
// not give fails to compile, and a native of the list without a body fails to link.
#define CORVELLO_NATIVE(name, ...) \
    bool native_body::name(CVMThread& thread) { return __VA_ARGS__(thread); }

// The built body of native id; null for an id without a native.
NativeBody FindNativeBody(int32_t id);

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
