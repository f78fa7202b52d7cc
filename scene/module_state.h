#pragma once

// The module loader's and the loading screen's state, parts of the scene's record.

#include <cstdint>

#include "core/string8.h"
#include "scene/script_engine.h"

// The names of a module's resources; "*" means none where the loader says so.
enum ModuleNameSlot : int32_t {
    kModuleName = 0,
    kModuleBaseSetName = 1,
    kModuleObjectSetName = 2,
    kModuleLoadingSetName = 3,
    kModuleLevelDataName = 4,
    kModuleBotlayDataName = 5,
    kModuleTextFileName = 6,
    kModulePaletteName = 7,
    kModuleBotlaySetName = 8,
    kModuleBotlayPaletteName = 9,
    kModuleNameCount = 10,
};

// What was loaded last, by resource (slots 3 and 4 are not used).
enum ModuleLoadedSlot : int32_t {
    kLoadedTileSet = 0,
    kLoadedBaseSet = 1,
    kLoadedObjectSet = 2,
    kLoadedBotlaySet = 5,
    kLoadedBotlayPalette = 6,
    kLoadedPalette = 7,
    kLoadedTextObjectSet = 8,
    kLoadedTextFile = 9,
};

struct ModuleLoadState {
    // Start values of a new run: every resource loads at the first module load, and every
    // keyword of a set is active.
    void Reset();

    int32_t phase = 0;
    uint32_t loadStart = 0;
    // Phase 9 holds the loading screen until this many ms have passed since phase 0.
    uint32_t minimumLoadingTime = 0;
    // The next object-set keyword phase 2 loads; -1 when all are loaded.
    int32_t keywordIndex = -1;
    CString8 names[kModuleNameCount];
    // Hashes of the names of the module's resources as loaded last (ModuleLoadedSlot); -1 loads
    // the resource at the next module load.
    int32_t nameHashes[kModuleNameCount] = {};
    // The names loaded last, beside their hashes: equal hashes of different names must not keep
    // the old resource.
    CString8 loadedNames[kModuleNameCount];
    // Which keywords of a tile or sprite set are active (bit per keyword).
    int32_t activeKeywordMask = 0;
    int32_t scriptModule = 0;
    // The machine's isModuleLoaded: 0 from each loadModule on, 1 once a switch to a pending
    // module has finished.
    bool loaded = false;
    int32_t runningScriptModule = -1;
    // The under-layer's tile set takes the colours of its palette file.
    bool colorizeBotlay = false;
    // The error line of the phase that failed, for the program's exit message.
    CString8 failure;
    // Where the package's code asked for the load running now (requested false for the
    // engine's own first load).
    bool requested = false;
    CodePlaceKey requestKey;
    CString8 requestPlace;
};

// One animation of the loading screen: sprites per frame consecutive sprites from first sprite
// + frame x sprites per frame, at (x, y).
struct LoadingAnimation {
    int32_t firstSprite = 0;
    int32_t frameCount = 0;
    int32_t spritesPerFrame = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool looping = false;
};

// The loading screen: its switches, colours, progress text and animations.
struct LoadingScreenState {
    // Start values of a new run: the switches and the set name keep theirs.
    void Reset();

    bool loadingBarShown = false;
    // The name of a loading-animation set while it loads (its font section is not read).
    CString8 loadingSetName;
    // The loading screen is up, with its background and animation switches.
    bool loadingScreenShown = false;
    bool loadingBackgroundShown = false;
    bool loadingAnimationShown = false;
    // Colours of its system-font text and of its background, 0..255 a channel.
    int32_t loadingTextColor[3] = {};
    int16_t loadingBackgroundColor[3] = {};

    bool progressTextShown = false;
    LoadingAnimation animation;
    LoadingAnimation downloadAnimation;
    CString8 downloadSetName;
    // Text with an optional "%d" for the percent; '|' separates lines.
    CString8 progressTemplate;
    // The animation's running state: the sprite drawn next, the first sprite seen last, and the
    // phase of a looping animation.
    int32_t currentSprite = 0;
    int32_t lastFirstSprite = -1;
    int32_t loopPhase = 0;
    // The percent the progress text shows, as given to the last ShowLoadingProgress.
    int32_t percent = 0;
};
