#pragma once

// The object table, the deco-sprite table and the priority order list: creation of objects,
// their order entries and the keys by which the scheduler sorts them.

#include <cstdint>

class CScriptObject;
class SceneContext;
struct ScriptState;

// Creates or revives an object at the low 24 bits of pc with the priority (already shifted left
// by 16) and appends its order entry; the creator's other names it, or -1 when no slot is free.
void NewScriptObject(CScriptObject& creator, uint32_t pc, int32_t priority);
// Drops entries of the same value and of missing or dead objects and deco sprites, then appends
// the entry. A deco sprite whose place the walk has passed is skipped once.
void InsertIntoOrderList(CScriptObject& creator, int32_t entry);
// One key per entry below the order count: priority + y, key + y, or 2147483647.
void BuildSortKeys(ScriptState& script);
void SortOrderList(ScriptState& script, int32_t first, int32_t last);
// Object n ends: pre-created mode marks it dead, on-demand mode deletes it.
void KillScriptObject(ScriptState& script, int32_t n);
// resortCounter + n, held at 32767.
void RaiseResortCounter(ScriptState& script, int32_t n);
