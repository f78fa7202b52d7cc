#include "vm/opcode_names.h"

#include "vm/opcode_table.h"

const char* MachineOpcodeName(uint8_t opcode)
{
    const char* name = vm_opcodes::kOpcodeNames[opcode];
    return name != nullptr ? name : "?";
}
