#include "vm/opcode_names.h"

namespace {
#include "vm/opcode_names.inc"
}  // namespace

const char* MachineOpcodeName(uint8_t opcode)
{
    const char* name = kOpcodeNames[opcode];
    return name != nullptr ? name : "?";
}
