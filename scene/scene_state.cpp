#include "scene/scene_state.h"

void SceneState::Reset()
{
    textSlots.Allocate(50);
    textSlots2.Allocate(50);
    scrollDivisor = 8;
    splash.showing = false;
    levelPresent = false;
    currentFont = -1;
    textIndentWidth = 0;
    textIndentHeight = 0;
    dynamicLines.Clear();
    for (int k = 0; k < 3; ++k) {
        loadingTextColor[k] = 0;
        loadingBackgroundColor[k] = 0;
    }
    restartRequested = false;
    skipFrame = false;
    drawFlag = 0;
    runningPackageId = 0;
    restartFlagAfter = true;
    levelNoMap = true;
    activeKeywordMask = 0xFFFF;
    letterSpacing = -1;
    inTextLetterSpacing = 0;
    scriptLetterSpacing = 0;
    fonts.Reset();
    levelHaltRequest = false;
    levelResumeRequest = false;
    levelHalted = false;
    splashShowing = false;
    haltingObject = -1;
    level = LevelState();
    background = BackBufState();
    module = ModuleLoadState();
    loadingScreen = LoadingScreenState();
    for (int32_t& hash : moduleNameHashes)
        hash = -1;
}
