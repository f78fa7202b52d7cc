#pragma once

// The records of one run that the scene and both script engines share: the run's control, the
// level's flags, the draw state and the text; the map, the module load and the modal screens
// have their own headers.

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"
#include "scene/text/font_table.h"
#include "scene/text/text_constants.h"
#include "scene/text/text_lines.h"

// What the frame does with the run: whether a level ticks and draws, a module load in
// progress, a restart asked for, and the frame flags that end or skip a frame.
struct RunControl {
    // A script engine has started a level: the canvas ticks it.
    bool levelPresent = false;
    // Set when a camera is placed (a command script's module starts without one): until then
    // neither the map nor the draw list is drawn.
    bool levelDrawable = false;
    // Frames rendered one after another while the level was not drawable.
    int32_t undrawnFrames = 0;
    // A module is being loaded, phase by phase, one phase a frame.
    bool moduleLoading = false;
    // A script asked for the engine to start again with runningPackageId (0 = the program's
    // folder), whose files are preferred to the folder's.
    bool restartRequested = false;
    int32_t runningPackageId = 0;
    // Set by a native that ends the program, so that its last frame is still drawn.
    int32_t renderAfterQuit = 0;
};

// The level's switches beside its map: no map at all, halting and resuming, and how fast the
// camera follows its target.
struct LevelFlags {
    // Start values of a new run.
    void Reset();

    bool noMap = false;
    bool haltRequest = false;
    bool resumeRequest = false;
    bool halted = false;
    // The one object that keeps running while the level is halted; -1 none.
    int32_t haltingObject = 0;
    int32_t scrollDivisor = 0;
};

// What the scripts' draw commands record with each shape, sprite and image.
struct DrawState {
    // The one-bit flag the machine's draw commands record this frame; 0 at each tick's start.
    int32_t flag = 0;
    // The colour (red, green, blue) that shapes, lines and gradients are recorded in.
    uint8_t color[3] = {};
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
