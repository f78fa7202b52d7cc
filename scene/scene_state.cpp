/*
 * Puts the shared records of a run back to the values a new run begins with. These differ in
 * places from the member initialisers: haltingObject is declared as 0 but starts at -1, which
 * means no object.
 */
#include "scene/scene_state.h"

#include "scene/module_state.h"

void LevelFlags::Reset()
{
    *this = LevelFlags();
    noMap = true;
    haltingObject = -1;
    scrollDivisor = 8;
}

void ModuleLoadState::Reset()
{
    *this = ModuleLoadState();
    for (int32_t& hash : nameHashes)
        hash = -1;
    activeKeywordMask = 0xFFFF;
}

// textConstants is left as it is, so numbers read earlier survive a reset.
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
