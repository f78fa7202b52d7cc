/*
 * Fetches the engine context through the control; no control gives null.
 */
#include "core/object_base.h"

#include "platform/engine_control.h"

EngineContext* CObjectBase::GetContext(CEngineControl* control)
{
    return control ? control->GetContext() : nullptr;
}
