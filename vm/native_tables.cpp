/*
 * Builds and empties the slot tables, and destroys them here because JsonValue is complete here.
 */
#include "vm/native_tables.h"

#include "net/json_value.h"

NativeTables::NativeTables()
{
    Reset();
}
NativeTables::~NativeTables() = default;

void NativeTables::Reset()
{
    jsonSlots.clear();
    firstFreeJson = 0;
    httpConnections.assign(kHttpConnectionSlots, 0);
    byteBuffers.clear();
}
