/*
 * Sets up a machine thread with its stack and gives native calls what they need from it: string
 * arguments, text lines and a way to wait. Text lines live in the scene's table, which the
 * machine's threads share, and are claimed and freed by number. A native that waits runs twice,
 * and the scene's exclusive task carries the resumed mark from one run to the next. Without a
 * scene no line is handed out and no native blocks.
 */
#include "vm/vm_thread.h"

#include <algorithm>

#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/well_known_fields.h"

namespace {
constexpr int32_t kLineGrowth = 100;
}  // namespace

// Members are initialised in the order they are declared, so stack must be declared before
// stackWords_, which takes its size. A negative stackWords gives an empty stack.
CVMThread::CVMThread(CClassVM& machine, int32_t receiverRef, int32_t startPc, int32_t startPriority,
                     int32_t stackWords)
    : pc(startPc),
      receiver(receiverRef),
      priority(startPriority),
      stack(static_cast<size_t>(std::max(stackWords, 0)), 0),
      machine_(machine),
      stackWords_(static_cast<uint32_t>(stack.size()))
{
    TakeNatives();
}

CString8 CVMThread::GetStringArgument(int32_t refOrOffset, bool fromPool)
{
    if (fromPool)
        return PoolStringArgument(refOrOffset);
    const int32_t line = StringLineOf(refOrOffset);
    return line > 0 ? machine_.GetTextLine(line) : CString8("");
}

// The text ends at the first zero byte, or at the array's end if there is none: 72, 105, 0, 33
// gives "Hi".
CString8 CVMThread::ByteArrayToString(int32_t ref)
{
    const int32_t length = machine_.GetArrayLength(ref);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(length, 0)), 0);
    machine_.CopyFromByteArray(ref, 0, bytes.data(), length);
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    CString8 s("");
    s.AssignBytes(bytes.data(), static_cast<int32_t>(end - bytes.begin()));
    return s;
}

int32_t CVMThread::AllocTextLine()
{
    SceneContext* scene = machine_.Scene();
    if (!scene)
        return 0;
    DynamicLines& lines = scene->text.dynamicLines;
    int32_t length = static_cast<int32_t>(lines.inUse.size());
    if (length == 0) {
        machine_.GrowTextTable(kLineGrowth);
        length = 1;
    }
    int32_t line = 1;
    while (line < length && lines.inUse[static_cast<size_t>(line)] != 0)
        ++line;
    if (line >= length) {
        // With the table full, the old length is the index of the first new line.
        line = length;
        machine_.GrowTextTable(kLineGrowth);
    }
    lines.inUse[static_cast<size_t>(line)] = 1;
    // A reused line may still hold its last owner's text and measured width, so both are reset.
    lines.texts[static_cast<size_t>(line)] = CString8();
    lines.widths[static_cast<size_t>(line)] = kWidthUnknown;
    return line;
}

void CVMThread::FreeTextLine(int32_t line)
{
    if (SceneContext* scene = machine_.Scene())
        scene->text.dynamicLines.Free(line);
}

// Only looks at the mark; BlockInNative is what clears it.
bool CVMThread::ResumedInNative() const
{
    const SceneContext* scene = machine_.Scene();
    return scene && scene->task.resumed;
}

// True tells the native to return and wait, false to carry on and finish. The arguments are pushed
// in the given order, so the one popped first must be listed last.
bool CVMThread::BlockInNative(int32_t nativeId, int32_t taskKind, std::initializer_list<int32_t> args,
                              const std::function<void()>& start)
{
    SceneContext* scene = machine_.Scene();
    if (!scene)
        return false;
    ExclusiveTask& task = scene->task;
    if (task.resumed) {
        // Cleared here so that the next native to block begins a wait of its own.
        task.resumed = false;
        return false;
    }
    if (start)
        start();
    // The arguments go back so that the second call pops them as the first did.
    for (int32_t a : args)
        if (!Push(a))
            return true;
    task.pendingNativeId = nativeId;
    SetExclusiveTask(task, taskKind);
    return true;
}
