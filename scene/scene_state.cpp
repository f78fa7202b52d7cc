#include "scene/scene_state.h"

void RunState::Reset()
{
    scrollDivisor = 8;
    splash.showing = false;
    levelPresent = false;
    restartRequested = false;
    skipFrame = false;
    drawFlag = 0;
    runningPackageId = 0;
    restartFlagAfter = true;
    levelNoMap = true;
    activeKeywordMask = 0xFFFF;
    levelHaltRequest = false;
    levelResumeRequest = false;
    levelHalted = false;
    splashShowing = false;
    haltingObject = -1;
    level = LevelState();
    background = BackBufState();
    module = ModuleLoadState();
    for (int32_t& hash : moduleNameHashes)
        hash = -1;
}

void TextState::Reset()
{
    textSlots.Allocate(50);
    textSlots2.Allocate(50);
    currentFont = -1;
    textIndentWidth = 0;
    textIndentHeight = 0;
    dynamicLines.Clear();
    letterSpacing = -1;
    inTextLetterSpacing = 0;
    scriptLetterSpacing = 0;
    fonts.Reset();
}

void LoadingScreenState::Reset()
{
    for (int k = 0; k < 3; ++k) {
        loadingTextColor[k] = 0;
        loadingBackgroundColor[k] = 0;
    }
    progressTextShown = false;
    animation = LoadingAnimation();
    downloadAnimation = LoadingAnimation();
    downloadSetName = CString8();
    progressTemplate = CString8();
    currentSprite = 0;
    lastFirstSprite = -1;
    loopPhase = 0;
    percent = 0;
}
