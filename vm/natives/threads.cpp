// Natives that steer the machine: threads and their priorities, the focus listener, queued input,
// the callback stack, the frame rate, yielding, and the text-input dialog (the one that blocks).
#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

constexpr int32_t kTextInputTask = 4;
// The callback thread's stack: at least one word, at most the machine's thread stack limit.
constexpr int32_t kMaxCallbackStackWords = 1 << 20;

// The settings' frame interval: 1000 / the rate while the rate is at least 1, else the fixed one.
int32_t FrameInterval(const EngineSettings& settings)
{
    const int32_t fps = settings.GetFramesPerSecond();
    return fps >= 1 ? 1000 / fps : static_cast<int32_t>(settings.GetFixedFrameInterval());
}

EngineSettings* Settings(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    return scene ? scene->services.GetSettings() : nullptr;
}

// The dialog edits the string's own line; the machine stays frozen until it has closed. A string
// without a line opens no dialog, and the wait ends at the next frame.
bool ShowTextInput(CVMThread& t)
{
    const std::array<int32_t, 4> a = PopArguments<4>(t);  // mode, maximum length, string, prompt
    if (t.ResumedInNative())
        return t.BlockInNative(native_id::showTextInput, kTextInputTask, {});
    return t.BlockInNative(native_id::showTextInput, kTextInputTask, {a[0], a[1], a[2], a[3]}, [&] {
        const int32_t line = t.StringLineOf(a[2]);
        if (line <= 0)
            return;
        NativeHost& host = t.Host();
        host.SetTextInputPrompt(a[3] != 0 ? t.GetStringArgument(a[3], false) : CString8(""));
        host.ShowTextInput(-line, a[1], a[0]);
    });
}

bool SetFrameRate(CVMThread& t)
{
    const auto [fps] = PopArguments<1>(t);
    if (EngineSettings* settings = Settings(t))
        settings->SetFramesPerSecond(fps);
    return false;
}

bool GetFrameRate(CVMThread& t)
{
    const EngineSettings* settings = Settings(t);
    const int32_t interval = settings ? FrameInterval(*settings) : 0;
    t.Push(interval > 0 ? 1000 / interval : 0);
    return false;
}

bool GetThreadCount(CVMThread& t)
{
    t.Push(t.Machine().ThreadCount());
    return false;
}

bool GetThreadObject(CVMThread& t)
{
    const auto [slot] = PopArguments<1>(t);
    CClassVM& vm = t.Machine();
    const CVMThread* thread = slot >= 0 && slot < vm.ThreadCount() ? vm.ThreadAt(slot) : nullptr;
    t.Push(thread ? thread->receiver : 0);
    return false;
}

bool StartThread(CVMThread& t)
{
    const auto [object, priority, stackWords] = PopArguments<3>(t);
    t.Push(t.Machine().StartThread(object, priority, stackWords));
    return false;
}

bool StopThread(CVMThread& t)
{
    const auto [object] = PopArguments<1>(t);
    t.Machine().StopThread(object);
    return false;
}

bool SetFocusListener(CVMThread& t)
{
    const auto [object] = PopArguments<1>(t);
    t.Machine().SetFocusListener(object);
    return false;
}

bool GetFocusListener(CVMThread& t)
{
    t.Push(t.Machine().GetFocusListener());
    return false;
}

bool SetCallbackStackSize(CVMThread& t)
{
    const auto [words] = PopArguments<1>(t);
    if (words < 1 || words > kMaxCallbackStackWords) {
        Log(kLogWarning, "callback stack size %d ignored", words);
        return false;
    }
    t.Machine().SetCallbackStackWords(words);
    return false;
}

bool PurgeEvents(CVMThread& t)
{
    const auto [mask] = PopArguments<1>(t);
    t.Machine().PurgeEvents(mask);
    return false;
}

// The callback thread has no receiver: it answers 0.
bool GetCurrentThreadObject(CVMThread& t)
{
    t.Push(t.receiver);
    return false;
}

bool YieldThread(CVMThread& t)
{
    PopArguments<1>(t);
    return true;
}

bool SetThreadPriority(CVMThread& t)
{
    const auto [object, priority] = PopArguments<2>(t);
    t.Machine().SetThreadPriority(object, priority);
    return false;
}

}  // namespace

CORVELLO_NATIVE(showTextInput, ShowTextInput)
CORVELLO_NATIVE(setFrameRate, SetFrameRate)
CORVELLO_NATIVE(getFrameRate, GetFrameRate)
CORVELLO_NATIVE(getThreadCount, GetThreadCount)
CORVELLO_NATIVE(getThreadObject, GetThreadObject)
CORVELLO_NATIVE(startThread, StartThread)
CORVELLO_NATIVE(stopThread, StopThread)
CORVELLO_NATIVE(setFocusListener, SetFocusListener)
CORVELLO_NATIVE(getFocusListener, GetFocusListener)
CORVELLO_NATIVE(setCallbackStackSize, SetCallbackStackSize)
CORVELLO_NATIVE(purgeEvents, PurgeEvents)
CORVELLO_NATIVE(getCurrentThreadObject, GetCurrentThreadObject)
CORVELLO_NATIVE(yieldThread, YieldThread)
CORVELLO_NATIVE(setThreadPriority, SetThreadPriority)
