#pragma once

// The command-script engine's record of one run: scheduler, variables and record area.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer.h"
#include "core/string8.h"
#include "scene/script_names.h"

class CChessGame;
class CDecoSprite;
class CScriptObject;
class EngineSettings;
class HttpWorker;
class JsonValue;

// The script's request on one HTTP worker. The body arrives in the worker's own buffer and is
// copied to dest on the UI thread once the worker is done: at the start of the next tick, at an
// http_status that reports 30, or before the worker takes another request. No worker thread
// touches the bytecode.
struct ScriptHttpRequest {
    // Every record goes (httpRequests.clear()) wherever the scripts' workers are deleted.
    HttpWorker* worker = nullptr;
    int32_t dest = 0;
    int32_t max = 0;
    // A request was made on the worker (by any object) since http_create.
    bool asked = false;
    // The body has not been copied yet; then the bytes copied, of the bytes received.
    bool waiting = false;
    int32_t copied = 0;
    int32_t received = 0;
    // A request refused before it started reports 10 to this object; -1 none.
    int32_t refusedObject = -1;
    // The encrypted mode as the request was queued.
    bool decrypt = false;
    CString8 key;
};

struct ScriptState {
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    // Start values of a new run; the settings size the globals and the record area.
    void Reset(const EngineSettings* settings);
    // Deletes the script objects and deco sprites and their tables.
    void DeleteScriptObjects();
    // Frees the objects DeleteScriptObjects retired; only where no command of theirs runs.
    void FreeRetiredObjects();

    // The scheduler. The position is the order entry being handled; the root object is the
    // object of that entry, owner of the call stack in cross-object calls.
    int32_t schedulerPosition = 0;
    int32_t rootObject = -1;
    // The scheduler position of the command that started the exclusive task.
    int32_t resumePosition = 0;
    int32_t scheduleWord = 0;
    // Set once by a script: calls keep 16-bit return addresses.
    bool returnMode16 = false;
    // Objects whose priority (shifted left by 16) is below it do not run.
    int32_t minPriority = 0;
    // Objects of activity margin -3 run only while it is nonzero.
    int32_t scriptModeWord = 0;

    // The loaded script module. Addresses in commands are indices into it, and scripts keep
    // their data tables in it too.
    CBuffer<u8> bytecode;
    // The two bytes in front of the module table; nothing reads them.
    int8_t headerA = 0;
    int8_t headerB = 0;
    // Which module the bytecode is, the size of the file it came from, and the names of the
    // file's modules (read when a fault or the stop signal names its place).
    int32_t loadedModule = 0;
    int64_t scriptsFileSize = 0;
    ScriptNames names;

    // The bytes of every object's call stack together (kept by the objects, which may outlive
    // a Reset: declared before the table so that it outlives them too).
    int64_t callStackBytes = 0;
    // The object table: slot i holds object i or nothing. Slots below objectSlotCount have been
    // handed out.
    std::vector<std::unique_ptr<CScriptObject>> objects;
    // Objects deleted while a command of theirs may still be running (a module switch from a
    // script); freed when the next turn starts.
    std::vector<std::unique_ptr<CScriptObject>> retiredObjects;
    int32_t objectSlotCount = 0;
    // The object that runs next in the current turn; -1 none.
    int32_t runningObject = -1;
    // The command being executed, kept before each command so that a command that waits for an
    // exclusive task runs again from its first byte.
    uint32_t resumePc = 0;
    int32_t resumeObject = 0;
    // The running slice: the object's index as the scheduler gave it, and the object's cell size.
    int32_t sliceIndex = 0;
    int32_t sliceCellWidth = 0;
    int32_t sliceCellHeight = 0;
    // The cell where the last line-of-sight walk of the running slice stopped.
    int32_t sightColumn = 0;
    int32_t sightRow = 0;

    // Variables: the globals, the external variables, and the record area. Variables 120..127
    // are the globals from windowedGlobalsBase on, the last eight.
    CBuffer<int> globals;
    int32_t windowedGlobalsBase = 0;
    CBuffer<int> slotTable;
    CBuffer<u8> recordArea;
    // The record area's size when not 0 (else the settings' size), and the text lines saved and
    // loaded with it: the first line and the count.
    int32_t recordAreaSizeOverride = 0;
    int32_t rmsFirstLine = 0;
    int32_t rmsStringCount = 0;
    // The package's "ini" file number; -1 none.
    int32_t iniNumber = 0;
    // The two values an advertising layer would report; nothing here sets them.
    int32_t adValues[2] = {};

    // The image slot that the image commands work on.
    int32_t imageSlot = 0;
    // The four values of img_set_params; only img_params_ready reads them.
    int32_t imageParams[4] = {};

    // Deco sprites: slot d holds deco sprite d or nothing; slots below decoSlotCount have been
    // handed out.
    std::vector<std::unique_ptr<CDecoSprite>> decoSprites;
    int32_t decoSlotCount = 0;
    // The priority order list, the walk order of the scheduler: n >= 0 object n, ~d deco sprite
    // d, kFreeOrderEntry nothing. orderCount entries are in use; the keys are rebuilt before
    // each sort.
    std::vector<int16_t> orderList;
    int32_t orderCount = 0;
    std::vector<int32_t> sortKeys;
    // Above 0 at the end of a tick: the order list is sorted again. Saturates at 32767.
    int16_t resortCounter = 0;
    // Created in pre-created mode every slot holds an object from the start.
    bool objectsOnDemand = false;

    // The JSON commands' slots: each empty or owning one value. The table lives as long as the
    // engine, across module loads.
    std::vector<std::unique_ptr<JsonValue>> jsonSlots;

    // The scripts' requests, one record per worker they used. Emptied with the workers (a
    // module load, http_create) and with the engine.
    std::vector<ScriptHttpRequest> httpRequests;

    // The board-game tables: entry width and buffer per slot; an empty buffer is a free table.
    std::vector<uint8_t> tableWidths;
    std::vector<std::vector<uint8_t>> tables;
    // Limits of what a script may ask for: slots of the pool and bytes of one table.
    static constexpr int32_t kMaxTables = 65536;
    static constexpr int64_t kMaxTableBytes = 16 * 1024 * 1024;
    // The chess rules engine of the board-game commands; null where the run has none.
    CChessGame* chessGame = nullptr;

    static constexpr int16_t kFreeOrderEntry = -9999;
};

// Copies the body of every finished request into the bytecode (UI thread, start of a tick).
void DeliverHttpBodies(ScriptState& script);
