/*
 * Builds and tears down the state of one engine run: the constructor resets the records and then
 * loads the text constants, and the destructor stops the HTTP workers before it releases images,
 * sounds and script objects.
 */
#include "platform/engine_context.h"

#include "core/engine_settings.h"
#include "graphics/image.h"
#include "platform/engine_control.h"

EngineContext::EngineContext(CEngineControl& ownerControl)
    : SceneContext(ownerControl),
      vibrator(&ownerControl),
      chessGame(PackageFiles::kSearchFirst),
      owner(ownerControl)
{
    Reset();
    CTextConstants::Load(&owner, text.textConstants);
}

EngineContext::~EngineContext()
{
    DeleteHttpWorkers();
    imageSlots.Reset(0);
    render.transitionFrom.reset();
    render.transitionTo.reset();
    soundManager.reset();
    DeleteScriptObjects();
}

void EngineContext::Reset()
{
    // The pool belongs to the owner, so workers left there would outlast a new context's start.
    DeleteHttpWorkers();
    ResetShared();
    script.Reset(owner.GetSettings());
    script.chessGame = &chessGame;
    platform.Reset();
}

void EngineContext::DeleteScriptObjects()
{
    script.DeleteScriptObjects();
    // No command runs here: the retired objects can go as well.
    script.FreeRetiredObjects();
}

void EngineContext::DeleteHttpWorkers()
{
    owner.DeleteHttpWorkers();
}
