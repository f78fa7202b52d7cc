#include "vm/class_vm.h"

#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"

bool CClassVM::Init(CEngineControl* owner)
{
    owner_ = owner;
    owner->CreateHttpWorkers(3);
    // The class file loader comes with the machine's heap; until then there is no class to run.
    owner->GetContext()->levelPresent = true;
    return false;
}

void CClassVM::Tick()
{
    if (owner_ && owner_->GetCanvas())
        owner_->GetCanvas()->ProcessInputQueue();
    // No listener is registered without a class file: the events wait in the queue.
}

int CClassVM::GetWellKnownField(int, int) const
{
    return 0;
}

void CClassVM::SetWellKnownField(int, int, int) {}

int CClassVM::GetIntArrayElement(int, int) const
{
    return 0;
}

void CClassVM::Post(int id, std::vector<int> args)
{
    // A record holds the argument count, the arguments, the event id and the listener.
    const size_t words = args.size() + 3;
    if (owner_ && owner_->GetContext() && owner_->GetContext()->inputBlocked)
        return;
    if (queuedWords_ + words > kEventQueueWords)
        return;
    queuedWords_ += words;
    events_.push_back(Event{id, std::move(args)});
}
