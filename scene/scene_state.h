#pragma once

// The records of one run that the scene and both script engines share: the run and its level,
// the text, and the loading screen (scene/module_state.h).

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"
#include "scene/text/font_table.h"
#include "scene/text/text_constants.h"
#include "scene/text/text_lines.h"
#include "scene/level_state.h"
#include "scene/modal_state.h"
#include "scene/module_state.h"

// The run's and the level's state: restarts, the level's flags, map and
// camera, and the module being loaded.
struct RunState {
    // Start values of a new run.
    void Reset();

    // A script engine has started a level: the canvas ticks it.
    bool levelPresent = false;
    bool levelDrawable = false;
    // A module is being loaded, phase by phase, one phase a frame.
    bool moduleLoading = false;
    // A script asked for the engine to start again with runningPackageId (0 = the program's
    // folder), whose files are preferred to the folder's.
    bool restartRequested = false;
    bool restartFlagAfter = false;
    // The machine runs no thread this frame (its events are still dispatched).
    bool skipFrame = false;
    // The one-bit flag the machine's draw commands record this frame; 0 at each tick's start.
    int32_t drawFlag = 0;
    int32_t runningPackageId = 0;
    // Set by a native that ends the program, so that its last frame is still drawn.
    int32_t renderAfterQuit = 0;

    // The level.
    bool levelNoMap = false;
    bool levelHaltRequest = false;
    bool levelResumeRequest = false;
    bool levelHalted = false;
    // The one object that keeps running while the level is halted; -1 none.
    int32_t haltingObject = 0;
    int32_t scrollDivisor = 0;
    // The map, view and camera, and the background buffer's ring.
    LevelState level;
    BackBufState background;
    // Which keywords of a tile or sprite set are active (bit per keyword).
    int32_t activeKeywordMask = 0;

    // The colour (red, green, blue) that shapes, lines and gradients are recorded in.
    uint8_t drawColor[3] = {};

    // Hashes of the names of the module's resources as loaded last; -1 loads the resource at
    // the next module load.
    int32_t moduleNameHashes[10] = {};
    ModuleLoadState module;

    // The start-up splash is showing: the record-area store commands end their object.
    bool splashShowing = false;
    // The start-up splash and the preview screen.
    SplashState splash;
    PreviewState preview;
};

// Fonts and text.
struct TextState {
    // Start values of a new run.
    void Reset();

    int8_t currentFont = 0;
    // The default spacing: pixels added to every sprite glyph's advance when a font is built.
    int32_t letterSpacing = 0;
    // Added to every sprite glyph's advance while drawing and measuring: the in-text spacing
    // codes of the line being printed, and the spacing a script set.
    int32_t inTextLetterSpacing = 0;
    int32_t scriptLetterSpacing = 0;
    FontTable fonts;
    // The next wrap indents its rows that start less than the height below its first row's top.
    int32_t textIndentWidth = 0;
    int32_t textIndentHeight = 0;
    // The key and value texts of the text constants.
    CBuffer<CString8> textSlots;
    CBuffer<CString8> textSlots2;
    // The named numbers of "txtConsts.con", read when the context is made.
    TextConstantsFile textConstants;
    // The object machine's texts, named by negative line numbers.
    DynamicLines dynamicLines;
};
