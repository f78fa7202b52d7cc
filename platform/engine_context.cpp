#include "platform/engine_context.h"

#include "core/memory.h"
#include "graphics/image.h"
#include "platform/engine_control.h"
#include "platform/engine_settings.h"

EngineContext::EngineContext(CEngineControl* ownerControl)
    : downloadWorker(ownerControl),
      textTable(ownerControl, this),
      moduleObjectSet(ownerControl),
      loadingObjectSet(ownerControl),
      backgroundBuffer(ownerControl),
      drawList(ownerControl),
      vibrator(ownerControl),
      level(ownerControl),
      chessGame(ownerControl),
      owner(ownerControl)
{
    Reset();
    CTextConstants::Load(owner, textConstants);
}

EngineContext::~EngineContext()
{
    DeleteHttpWorkers();
    imageSlots.clear();
    transitionFrom.reset();
    transitionTo.reset();
    soundManager.reset();
    FreeBlock(lightMap);
    FreeBlock(lightColorTable);
    DeleteScriptObjects();
}

void EngineContext::Reset()
{
    textSlots.Allocate(50);
    textSlots2.Allocate(50);
    DeleteHttpWorkers();
    schedulerField0 = 0;
    schedulerField1 = 2;
    schedulerByte = false;
    minPriority = INT32_MIN;

    soundManager.reset();
    soundManager = std::make_unique<CSoundManager>(owner);

    transitionCapture = false;
    transitionActive = false;
    transitionDuration = 300;
    transitionType = 0;
    transitionFrom.reset();
    transitionTo.reset();
    transitionToReady = false;
    transitionFromReady = false;

    cancelLabel = "Cancel";
    applyLabel = "Apply";
    thirdLabel = "";

    dragMode = 0;
    inputDone = true;
    inputDoneAfter = true;
    fadeLength = 0;
    fadeDelay = 0;
    promptText = "";

    permissionText = "The application is requesting your permission to connect to the Internet.";
    permissionSessionText = "Authorize For This Session";
    permissionAlwaysText = "Authorize Always";
    permissionDenyText = "Deny";

    pressX = 0;
    pressY = 0;
    dragKey = 0;
    encryptBodies = false;
    bodyKey = "";

    slotTable.Allocate(250);

    taskPending = false;
    taskResumed = false;
    taskResult = 0;
    taskKind = 0;
    taskUrl = "";
    taskBlobName = "";
    taskPackageId = 0;

    suspendFrame = 0;
    scrollDivisor = 8;
    levelField1 = 1;

    levelPresent = false;
    currentFont = -1;
    restartRequested = false;
    runningPackageId = 0;
    restartFlagAfter = true;

    const EngineSettings* settings = owner ? owner->GetSettings() : nullptr;
    if (settings && settings->GetRmsSize() != 0 && settings->GetRmsSize() <= INT32_MAX)
        recordArea.Allocate(static_cast<int32_t>(settings->GetRmsSize()));
    const uint32_t globalsBase = settings ? settings->GetWindowedGlobalsBase() : 0;
    if (globalsBase <= static_cast<uint32_t>(INT32_MAX - 8))
        globals.Allocate(static_cast<int32_t>(globalsBase + 8));

    levelNoMap = true;
    rotationDirection = 1;
    keyWait = 0;
    for (int16_t& w : blendWeights)
        w = 128;
    activeKeywordMask = 0xFFFF;
    letterSpacing = -1;
    iniNumber = -1;

    levelHaltRequest = false;
    levelResumeRequest = false;
    levelHalted = false;
    haltingObject = -1;

    pointerX.Allocate(5);
    pointerY.Allocate(5);
}

void EngineContext::DeleteScriptObjects()
{
    // The command interpreter's object tables come with its scheduler; none exist yet.
}

void EngineContext::DeleteHttpWorkers()
{
    if (owner)
        owner->DeleteHttpWorkers();
}
