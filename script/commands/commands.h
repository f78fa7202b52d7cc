#pragma once

// What the command handlers of script/commands/ share beyond the object that runs them. The
// handlers themselves are declared from the command table (script/command_handlers.h, generated):
// each takes the object that runs the command, with pc behind the command byte (and the mask byte
// and escape code), and says how the slice goes on. The most frequent commands (set_byte,
// set_word, set_f, store_f, add, sub, mul, inc, dec, shl, sar, the tests, the jumps, goto, the
// saved pc and yield) run inline in the dispatch (script_interpreter.cpp).

#include "script/command_handlers.h"
#include "script/script_object.h"

// text_load_file after its operand.
ScriptStep LoadTextFile(CScriptObject& o, const CString8& name);

// img_load_file after its operands: the name as the script gave it.
ScriptStep LoadSlotImage(CScriptObject& o, const CString8& name);
// file_read_to_code after its operands.
ScriptStep ReadFileToCode(CScriptObject& o, int32_t pos, const CString8& name);

// Screen point (px, py) into the object's grid units, written to variables vx and vy.
void StylusToGrid(CScriptObject& o, int32_t px, int32_t py, int32_t vx, int32_t vy);

// Line n (from 0) of the package's "ini"; a missing file logs "ini file not found" and sets F
// to 0. An empty text for a missing line.
CString8 ReadScriptIniLine(CScriptObject& o, int32_t n);

// The engine context's first ad value (always 0 here).
int32_t GetAdValue(const CScriptObject& o);
// Empties image slot slot; outside the table "invalid image id".
void FreeImageSlot(SceneContext& scene, int32_t slot);
// "invalid start text id" unless lines line .. line + count lie inside the text table.
void CheckAdTextRange(CScriptObject& o, int32_t count, int32_t line);
// Gives the object's call stack room for n frames; refused (false) for n < 0 or a stack smaller
// than the bytes in use; more than kMaxCallStackFrames (4 MiB of frames), or call stacks of all
// objects together past kMaxCallStackBytesInAll, is a fault.
inline constexpr int32_t kMaxCallStackFrames = 4 * 1024 * 1024 / 5;
inline constexpr int64_t kMaxCallStackBytesInAll = int64_t{64} << 20;
bool SetCallStackSize(CScriptObject& o, int32_t n);
