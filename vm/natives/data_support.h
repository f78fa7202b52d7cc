#pragma once

// What the string, JSON, byte-buffer and record-store natives share: the objects' well-known
// fields and the checked length of a byte array.

#include <cstdint>

#include "scene/scene_context.h"
#include "vm/natives/native_support.h"
#include "vm/well_known_fields.h"

namespace vmdata {

inline SceneContext& Scene(CVMThread& t)
{
    return *t.Scene();
}

inline DynamicLines& Lines(CVMThread& t)
{
    return t.Scene()->text.dynamicLines;
}

// The length of a byte array; -1 after a machine fault (a bad reference, or "byte array
// expected" for an array of wider elements).
int32_t ByteArrayLength(CClassVM& vm, int32_t array);

// The JSON value of a JSON object's slot; null after the handle rule.
JsonValue* JsonOf(CVMThread& t, int32_t json);

// A new byte array holding the bytes; -1 when the machine could not make it.
int32_t NewByteArray(CClassVM& vm, const CString8& bytes);

}  // namespace vmdata
