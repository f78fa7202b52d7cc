#include "scene/level.h"

#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "script/script_object.h"
#include "vm/class_vm.h"

void CLevel::Tick()
{
    EngineContext* context = owner_->GetContext();
    if (context->vmMode)
        owner_->GetVM()->Tick();
    else
        RunScriptObjects(owner_);
    // No map is loaded yet, so the camera has nothing to follow.
}

void CLevel::Draw()
{
    // No tile map or draw list content yet: the frame buffer keeps what it holds.
}

bool LoadModule(CEngineControl* owner)
{
    // No module format is read yet: loading ends in its first phase.
    owner->GetContext()->moduleLoading = false;
    return true;
}
