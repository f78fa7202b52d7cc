/*
 * Tears down and restarts the state of a script run. Deleting script objects only moves them to a
 * retired list, which a separate call empties later. Reset leaves objects, deco sprites and the
 * order list alone, so clearing those takes DeleteScriptObjects.
 */
#include "script/script_state.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "core/engine_settings.h"
#include "net/json_value.h"
#include "script/deco_sprite.h"
#include "script/script_object.h"

// Defined here, where the types that the header only forward-declares for its unique_ptr members
// are complete.
ScriptState::ScriptState() = default;

ScriptState::~ScriptState() = default;

void ScriptState::DeleteScriptObjects()
{
    // Moving the pointer keeps the object at its address, so a command still running in it stays
    // valid.
    for (auto& object : objects) {
        if (object)
            retiredObjects.push_back(std::move(object));
    }
    objects.clear();
    objectSlotCount = 0;
    decoSprites.clear();
    decoSlotCount = 0;
    orderList.clear();
    sortKeys.clear();
    orderCount = 0;
}

void ScriptState::FreeRetiredObjects()
{
    retiredObjects.clear();
}

void ScriptState::Reset(const EngineSettings* settings)
{
    schedulerPosition = 0;
    scheduleWord = 2;
    returnMode16 = false;
    minPriority = INT32_MIN;
    slotTable.Allocate(250);
    scriptModeWord = 1;
    if (settings && settings->GetRmsSize() != 0 && settings->GetRmsSize() <= INT32_MAX)
        recordArea.Allocate(static_cast<int32_t>(settings->GetRmsSize()));
    else
        recordArea.Free();
    recordAreaSizeOverride = 0;
    rmsFirstLine = 0;
    rmsStringCount = 0;
    // With a base of 100 there are 108 globals, and variables 120..127 are indices 100..107. The
    // bound keeps base + 8 within int32_t.
    const uint32_t globalsBase = settings ? settings->GetWindowedGlobalsBase() : 0;
    if (globalsBase <= static_cast<uint32_t>(INT32_MAX - 8)) {
        globals.Allocate(static_cast<int32_t>(globalsBase + 8));
        windowedGlobalsBase = static_cast<int32_t>(globalsBase);
    }
    iniNumber = -1;
    adValues[0] = 0;
    adValues[1] = 0;
    runningObject = -1;
    rootObject = -1;
    resumePosition = 0;
    resumePc = 0;
    resumeObject = 0;
    imageSlot = 0;
    std::fill(std::begin(imageParams), std::end(imageParams), 0);
    resortCounter = 0;
    tableWidths.clear();
    tables.clear();
    jsonSlots.clear();
    // The records hold plain pointers, so no worker is deleted here.
    httpRequests.clear();
}
