#pragma once

// The scripts' record area and its text lines, saved into and loaded from record 1 of a record
// store ("store<package id>" when no name is given).
//
// Record 1, little-endian: 0xDEADBEEF, the area size S, the line count N, the S area bytes, then
// N lines, each a 16-bit length L and L characters (one byte each, or two with the system font:
// the character, then the next one or 0). A load checks only the magic and takes S and N from
// its own state. Loads and saves move min(S, area length) bytes: after a resize to nothing the
// area stays untouched and the record says 0.

#include <cstdint>

#include "core/string8.h"

class CScriptObject;
class SceneContext;
struct ScriptState;

// Loads the area and the lines; a failed load leaves the area all zero. True on success.
bool LoadRmsStrings(CScriptObject& object, const CString8& name);
// Saves them; the store is written whole or not at all. True on success.
bool rmsStoreData(CScriptObject& object, const CString8& name);

// The size the store routines move: the effective size (the override, else the settings'
// size), at most the area's length, never below 0.
int32_t RecordAreaBytes(const SceneContext& scene, const ScriptState& script);
