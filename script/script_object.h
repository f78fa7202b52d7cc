#pragma once

// The command interpreter's script objects: each runs command bytecode from its own pc with its
// own locals and accumulator. Run executes one slice; the readers take the operands.

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"

class SceneContext;
struct ScriptState;

// How a command leaves the slice.
enum class ScriptStep : uint8_t {
    kNext,       // the next command runs
    kEndSlice,   // the object lives on and continues in its next turn
    kEndObject,  // the object has ended
};

class CScriptObject {
public:
    CScriptObject(SceneContext& scene, ScriptState& script, uint32_t pc, int32_t index);
    virtual ~CScriptObject();

    CScriptObject(const CScriptObject&) = delete;
    CScriptObject& operator=(const CScriptObject&) = delete;

    // Start values of the fields that a new or revived object takes; pc and own index stay.
    void Reset();

    // Starts the command interpreter: module 0 of "allscripts1.bin", object 0, the draw list;
    // false when the package cannot start.
    static bool init(SceneContext& scene, ScriptState& script);
    // The object table with object 0.
    static bool CreateObjects(SceneContext& scene, ScriptState& script);

    // One slice: commands from pc until one ends the slice (0) or the object (nonzero). index
    // is the object's index as the scheduler sees it.
    uint8_t Run(int32_t index);

    // Operand readers: a signed little-endian operand at pc; when the operand mask's lowest bit
    // is set, its low 8 bits name the variable whose value it is. Each takes one mask bit.
    int32_t ReadOperand8();
    int32_t ReadOperand16();
    int32_t ReadOperand24();
    int32_t ReadOperand32();
    // The bytes from pc up to the next 0 byte; pc moves behind it. Returns the length.
    int32_t ReadStringOperand(CString8& out);

    // True when bytecode bytes [offset, offset + length) exist. Otherwise a script error: the
    // buffer's out-of-bounds message, the quit request, and the object ends after the command.
    bool CheckBytecode(int64_t offset, int64_t length);

    SceneContext& scene;
    ScriptState& script;

    uint32_t pc = 0;
    int32_t command = 0;
    int32_t operandMask = 0;
    int32_t accumulator = 0;  // F: the result that the conditional commands test
    int32_t other = -1;       // the object that variables 128..255 name; -1 none
    int32_t ownIndex = -1;    // -1: dead
    int32_t cellWidth = 0;
    int32_t cellHeight = 0;
    // Source and destination percent of red, green and blue.
    int16_t blendWeights[6] = {100, 0, 100, 0, 100, 0};
    int32_t lightValue = -1;
    CBuffer<int32_t> locals;

private:
    ScriptStep RunEscape(int code);
    ScriptStep UnknownEscape();

    // Decoders of the commands that have no handler yet (generated from the command table).
    ScriptStep SkipMain(int code);
    ScriptStep SkipEscape(int code);
    void SkipRaw(int n);
    void SkipString();
    int ReadSubCommand();
    void SkipSwitchRange();
    void SkipSwitchMatch();
    bool ScreenShotSlotValid();
    bool OtherIsLive();

    int32_t ReadOperand(int size);

    // Set when a read left the bytecode in this slice.
    bool bytecodeFault_ = false;
};

// Script variables by number (low 8 bits): 0..59 globals, 60..119 own locals, 120..127 the last
// eight globals, 128..255 the other object's locals.
int32_t getVar(CScriptObject& object, int32_t n);
void setVar(CScriptObject& object, int32_t n, int32_t value);

// Loads module m of "allscripts1.bin" into the bytecode buffer.
bool LoadScriptModule(SceneContext& scene, ScriptState& script, int32_t m);

// One scheduler tick: takes the queued input, then runs the script objects in priority order.
void RunScriptObjects(SceneContext& scene, ScriptState& script);
