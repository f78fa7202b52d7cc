#include "vm/class_vm.h"

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"

bool CClassVM::Init(SceneContext& scene)
{
    scene_ = &scene;
    // The canvas does not look at the result: a machine without its draw list cannot start.
    if (!scene.drawList.Init()) {
        Log(scene.services.Owner(), kLogError, "Unable to allocate the draw list");
        scene.services.Fail("Unable to allocate the draw list");
        return false;
    }
    scene.services.CreateHttpWorkers(3);
    // The class file loader comes with the machine's heap; until then there is no class to run.
    scene.scene.levelPresent = true;
    return false;
}

void CClassVM::Tick()
{
    if (scene_)
        scene_->services.ProcessInputQueue();
    // No listener is registered without a class file: the events wait in the queue.
}

int CClassVM::GetWellKnownField(int, int k) const
{
    return k >= 0 && k < kWellKnownFieldCount ? wellKnownFields_[k] : 0;
}

void CClassVM::SetWellKnownField(int, int k, int value)
{
    if (k >= 0 && k < kWellKnownFieldCount)
        wellKnownFields_[k] = value;
}

int32_t CClassVM::EvalHermiteCurve(int32_t, int32_t t) const
{
    return t;
}

void CClassVM::SyncEngineFields() {}

int CClassVM::GetIntArrayElement(int, int) const
{
    return 0;
}

void CClassVM::Post(int id, std::vector<int> args)
{
    // A record holds the argument count, the arguments, the event id and the listener.
    const size_t words = args.size() + 3;
    if (scene_ && scene_->input.inputBlocked)
        return;
    if (queuedWords_ + words > kEventQueueWords)
        return;
    queuedWords_ += words;
    events_.push_back(Event{id, std::move(args)});
}

CString8 CClassVM::GetTextLine(int32_t n) const
{
    return scene_ ? scene_->scene.dynamicLines.GetTextLine(n) : CString8("");
}

int32_t CClassVM::SetTextLine(int32_t n, const CString8& text)
{
    return scene_ ? scene_->scene.dynamicLines.SetTextLine(n, text) : -1;
}
