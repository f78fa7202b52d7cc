// Ad commands (escape 0xC4): reports to an advertising layer that is only a log here, the two
// ad values, image slots, a text-range check and the size of the call stack.

#include <cstdint>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

constexpr int32_t kFrameBytes = 5;

}  // namespace

int32_t GetAdValue(const CScriptObject& o)
{
    return o.script.adValues[0];
}

void FreeImageSlot(SceneContext& scene, int32_t slot)
{
    if (!scene.imageSlots.Valid(slot)) {
        Log(kLogError, "invalid image id");
        return;
    }
    scene.imageSlots.Release(slot);
}

void CheckAdTextRange(CScriptObject& o, int32_t count, int32_t line)
{
    if (line >= 0 && int64_t{line} + count < o.scene.textTable.GetLineCount())
        return;
    Log(kLogError, "invalid start text id");
}

// n frames of 5 bytes each; a stack that could not hold the frames in use is refused, so a
// later return never reads beyond it. A stack past kMaxCallStackFrames, or one that cannot be
// had, ends the program naming the count.
bool SetCallStackSize(CScriptObject& o, int32_t n)
{
    if (n < 0)
        return false;
    if (n > kMaxCallStackFrames) {
        o.scene.services.FailWith("call_stack_size_set %d: more call frames than the %d an object may have", n,
                                  kMaxCallStackFrames);
        return false;
    }
    const int32_t bytes = n * kFrameBytes;
    if (bytes < o.stackTop)
        return false;
    // Each object may have a stack of its own: thousands of them at the cap would take gigabytes.
    if (o.script.callStackBytes - o.callStack.GetLength() + bytes > kMaxCallStackBytesInAll) {
        o.scene.services.FailWith("call_stack_size_set %d: the call stacks of all objects would take more than the "
                                  "%d bytes a package may have",
                                  n, kMaxCallStackBytesInAll);
        return false;
    }
    if (!o.ResizeCallStack(bytes)) {
        o.scene.services.FailWith("call_stack_size_set %d: out of memory", n);
        return false;
    }
    return true;
}

ScriptStep CmdAdUpdateStatus(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    (void)o.ReadOperand8();
    (void)o.ReadOperand8();
    Log(kLogInfo, "ad_update_status: %d", s);
    return ScriptStep::kNext;
}

ScriptStep CmdAdGameOver(CScriptObject& o)
{
    const int32_t perc = o.ReadOperand8();
    const int32_t score = o.ReadOperand8();
    const int32_t level = o.ReadOperand8();
    Log(kLogInfo, "ad_game_over: perc: %d, score: %d, level: %d", perc, score, level);
    return ScriptStep::kNext;
}

ScriptStep CmdAdValueGet(CScriptObject& o)
{
    setVar(o, o.ReadRawU8(), GetAdValue(o));
    return ScriptStep::kNext;
}

ScriptStep CmdAdImageFree(CScriptObject& o)
{
    (void)o.ReadOperand8();
    FreeImageSlot(o.scene, o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdAdTextRangeCheck(CScriptObject& o)
{
    const int32_t count = o.ReadOperand8();
    const int32_t t = o.ReadOperand8();
    CheckAdTextRange(o, count, static_cast<int32_t>(static_cast<uint32_t>(t) - 2u));
    return ScriptStep::kNext;
}

ScriptStep CmdAdOpenLink(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    Log(kLogInfo, "opening ad link %d", n);
    o.scene.services.RequestQuit(0);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdAdValue2Get(CScriptObject& o)
{
    setVar(o, o.ReadRawU8(), o.script.adValues[1]);
    return ScriptStep::kNext;
}

ScriptStep CmdCallStackSizeSet(CScriptObject& o)
{
    SetCallStackSize(o, o.ReadOperand8());
    return o.scene.services.IsQuitting() ? ScriptStep::kEndSlice : ScriptStep::kNext;
}

ScriptStep CmdAdImageLoaded(CScriptObject& o)
{
    const int32_t slot = o.ReadOperand8();
    CString8 ignored;
    o.ReadStringOperand(ignored);
    o.accumulator = o.scene.imageSlots.Image(slot) != nullptr ? 1 : 0;
    return ScriptStep::kNext;
}

