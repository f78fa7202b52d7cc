#pragma once

// The command interpreter's script objects: each runs command bytecode from its own pc with its
// own locals and accumulator. Run executes one slice; the readers take the operands.

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"
#include "script/script_state.h"

class SceneContext;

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
    int32_t ReadOperand8() { return ReadOperand(1); }
    int32_t ReadOperand16() { return ReadOperand(2); }
    int32_t ReadOperand24() { return ReadOperand(3); }
    int32_t ReadOperand32() { return ReadOperand(4); }
    // The bytes from pc up to the next 0 byte; pc moves behind it. Returns the length.
    int32_t ReadStringOperand(CString8& out);

    // True when bytecode bytes [offset, offset + length) exist. Otherwise a script error: the
    // buffer's out-of-bounds message, the quit request, and the object ends after the command.
    // Inline, as every operand read passes here.
    bool CheckBytecode(int64_t offset, int64_t length)
    {
        const int64_t size = bytecode_.GetLength();
        if (offset >= 0 && length >= 0 && offset <= size - length) [[likely]]
            return true;
        return BytecodeFault(offset, size);
    }
    // Bytes read directly at pc (variable numbers, offsets, sub-commands), without a mask bit;
    // through the checked accessor, 0 outside the bytecode.
    int32_t ReadRawS8()
    {
        const int32_t v = CheckBytecode(pc, 1) ? static_cast<int8_t>(bytecode_.GetData()[pc]) : 0;
        ++pc;
        return v;
    }
    int32_t ReadRawU8()
    {
        const int32_t v = CheckBytecode(pc, 1) ? bytecode_.GetData()[pc] : 0;
        ++pc;
        return v;
    }
    int32_t ReadRawS16();

    // A read left the bytecode in this slice.
    bool BytecodeFaulted() const { return bytecodeFault_; }

    // Calls into object target at the caller's jump target: 0 continue, 1 the slice ends.
    uint8_t Call(int32_t target, int32_t caller);
    // Returns from the innermost call of object index: 0 continue, 1 the slice ends (16-bit
    // mode: nothing to return to).
    uint8_t Return(int32_t index);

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

    // Nonzero: runs while the level is halted.
    int32_t haltRun = 0;
    // 5-byte call frames of the normal call mode, sized only through ResizeCallStack.
    CBuffer<u8> callStack;
    // Gives the call stack bytes bytes (empty, and false, when they cannot be had), keeping the
    // script's count of all call stacks.
    bool ResizeCallStack(int32_t bytes);
    int32_t stackTop = 0;
    // The 16-bit return mode's return address or return-stack pointer (bit 15); -1 none.
    int16_t returnSlot = -1;
    // Set by another object's kill: the scheduler ends this one when it reaches it.
    uint8_t ended = 0;
    // Position in level pixels (x = -1: not yet placed, never culled) and in 1/128 pixel.
    int32_t x = 0;
    int32_t y = 0;
    int32_t x128 = 0;
    int32_t y128 = 0;
    // The priority value shifted left by 16.
    int32_t priority = 0;
    // The current sprite's box in level pixels: left, right, top, bottom.
    int32_t spriteBox[4] = {};
    uint32_t savedPc = 0;
    uint8_t killProtection = 0;
    int32_t parent = 0;
    // Sprite animation.
    int32_t animReverse = 0;
    int32_t animFrameOffset = 0;
    int32_t animStepCounter = 0;
    int32_t animFramesUntilAdvance = 0;
    int32_t animBaseSprite = 0;
    // The target of the last jump, goto or call.
    uint32_t jumpTarget = 0;
    int32_t sprite = 0;  // -1 none
    uint8_t visible = 0;
    int32_t spriteWidth = 0;
    int32_t spriteHeight = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    // Grid movement: last snapped y, ground and own-cell attributes, offset inside the cell,
    // column and row.
    int32_t lastSnappedY = 0;
    int32_t groundAttribute = 0;
    int32_t cellAttribute = 0;
    int32_t cellOffsetX = 0;
    int32_t cellOffsetY = 0;
    int32_t column = 0;
    int32_t row = 0;
    // Culling: -1 never, -2 the activity box as it stands, -3 only in script mode, 0 the
    // sprite box against the view, n > 0 the view grown by n tiles.
    int32_t activityMargin = 0;
    int32_t activityBox[4] = {};
    int32_t gridMode = 0;
    int32_t gridOriginX = 0;
    int32_t gridOriginY = 0;
    int32_t scanCursor = 0;
    // 1024 moves with the camera.
    int16_t parallax = 1024;
    // The module switch writes the record area back first.
    uint8_t recordAreaSave = 0;
    int32_t pingPongPhase = 0;
    int32_t currentTable = -1;

private:
    uint8_t CallOnStack(int32_t target, int32_t caller);
    uint8_t ReturnOnStack(int32_t index);

    // Run's loop over the commands, with the trace channel on or off.
    template <bool trace>
    uint8_t RunCommands();
    // The commands that the fast loop does not run inline: handler tables generated from the
    // command table (tools/scriptasm/commands.txt).
    ScriptStep RunMain(int code);
    ScriptStep RunEscape(int code);
    ScriptStep UnknownEscape();

    int32_t ReadOperand(int size);
    // The error half of CheckBytecode; returns false.
    bool BytecodeFault(int64_t offset, int64_t size);

    // The script's bytecode buffer (a module load refills it in place).
    const CBuffer<u8>& bytecode_;
    // Set when a read left the bytecode in this slice.
    bool bytecodeFault_ = false;
};

// Variables 128..255: the other object's locals, or nullptr after the error message (its format
// takes the object's and the other's index) and the quit request when the other is not live.
int32_t* OtherVariableSlot(CScriptObject& object, int32_t n, const char* invalidOther);

// Script variables by number (low 8 bits): 0..59 globals, 60..119 own locals, 120..127 the last
// eight globals, 128..255 the other object's locals. Inline, as nearly every command reads one.
// An index beyond the globals or the locals reads the buffer's scratch element (0) and writes
// into it, after the buffer's out-of-bounds message: nothing outside the arrays is touched.
// Always inline: GCC otherwise calls it out of line from the operand readers of every command.
// Variable n (0..127) past the globals or the object's locals: the buffer's scratch element
// after its message, and a warning that names the variable, the count it passed and the place.
[[gnu::cold, gnu::noinline]] int32_t* VariableOutside(CScriptObject& object, int32_t n);

[[gnu::always_inline]] inline int32_t* VariableSlot(CScriptObject& object, int32_t n, const char* invalidOther)
{
    n &= 255;
    ScriptState& script = object.script;
    CBuffer<int32_t>* buffer = &script.globals;
    int32_t i = n;
    if (n >= 128)
        return OtherVariableSlot(object, n, invalidOther);
    if (n >= 120) {
        i = script.windowedGlobalsBase + n - 120;
    } else if (n >= 60) {
        buffer = &object.locals;
        i = n - 60;
    }
    if (static_cast<uint32_t>(i) < static_cast<uint32_t>(buffer->GetLength())) [[likely]]
        return buffer->GetData() + i;
    return VariableOutside(object, n);
}

inline int32_t getVar(CScriptObject& object, int32_t n)
{
    const int32_t* slot = VariableSlot(object, n, "getVar: invalid other; Object: %d, Other: %d");
    return slot ? *slot : 0;
}

inline void setVar(CScriptObject& object, int32_t n, int32_t value)
{
    int32_t* slot = VariableSlot(object, n, "setVar: invalid other; Object: %d, Other: %d");
    if (slot)
        *slot = value;
}

// The signed little-endian value of the size (1..4) bytes at p.
inline int32_t SignedOperandAt(const uint8_t* p, int size)
{
    uint32_t u = 0;
    for (int k = 0; k < size; ++k)
        u |= uint32_t{p[k]} << (8 * k);
    const int shift = 32 - 8 * size;
    return static_cast<int32_t>(u << shift) >> shift;
}

// Inline with the operand readers, which every command runs.
inline int32_t CScriptObject::ReadOperand(int size)
{
    int32_t v = 0;
    if (CheckBytecode(pc, size)) [[likely]]
        v = SignedOperandAt(bytecode_.GetData() + pc, size);
    pc += static_cast<uint32_t>(size);
    if (operandMask & 1)
        v = getVar(*this, v);
    operandMask >>= 1;
    return v;
}

// Loads module m of "allscripts1.bin" into the bytecode buffer.
bool LoadScriptModule(SceneContext& scene, ScriptState& script, int32_t m);

// Where a command of the loaded module runs, as the author knows it: "in object 3 at pc=01a2 of
// module 0 (main.asm:14)" with the source line where the package's line table gives one (a
// library's line as "(lib.asm:5, assembled with main.asm)"), else the module's source file
// alone when the package names it.
CString8 ScriptPlace(SceneContext& scene, ScriptState& script, int32_t object, uint32_t pc);

// One scheduler tick in two steps, with the frame's input released between them (the level's
// tick does that). BeginScriptObjects frees the retired objects and polls a pending task: false
// while it still runs, and the frame runs no objects; else the walk's start is set, 0 or where the
// task stopped it. RunScriptObjects then runs the script objects in priority order from there.
bool BeginScriptObjects(SceneContext& scene, ScriptState& script);
void RunScriptObjects(SceneContext& scene, ScriptState& script);
