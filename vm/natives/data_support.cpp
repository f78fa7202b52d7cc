/*
 * Checks and converts script references for the data natives, reporting a failure as -1 or null so
 * that the caller can stop before touching any bytes.
 */
#include "vm/natives/data_support.h"

#include "net/json_value.h"

namespace vmdata {

int32_t ByteArrayLength(CClassVM& vm, int32_t array)
{
    int32_t header = 0;
    if (!vm.Heap()) {
        vm.Fault("byte array expected");
        return -1;
    }
    if (!vm.ArrayHeader(array, header))
        return -1;
    // The header's top byte must be 1, and the low 24 bits are the length: 0x01000010 is a byte
    // array of 16.
    if (static_cast<uint32_t>(header) >> 24 != 1) {
        vm.Fault("byte array expected");
        return -1;
    }
    return header & 0xFFFFFF;
}

JsonValue* JsonOf(CVMThread& t, int32_t json)
{
    return t.JsonSlot(t.Machine().GetWellKnownField(json, kFieldJsonSlot));
}

int32_t NewByteArray(CClassVM& vm, const CString8& bytes)
{
    const int32_t n = bytes.GetLength();
    const int32_t array = vm.NewArray(n, 1);
    if (array < 0)
        return -1;
    vm.CopyToByteArray(array, 0, reinterpret_cast<const uint8_t*>(bytes.GetData()), n);
    return array;
}

}  // namespace vmdata
