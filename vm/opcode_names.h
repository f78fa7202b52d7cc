// The names of the machine's opcodes, from the opcode table, for the trace.
#pragma once

#include <cstdint>

// "?" for a code without an opcode.
const char* MachineOpcodeName(uint8_t opcode);
