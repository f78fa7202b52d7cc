#include "vm/machine_engine.h"

#include "vm/class_vm.h"
#include "vm/natives/level.h"

void MachineEngine::Tick()
{
    machine_.Tick();
}

void MachineEngine::SyncFields()
{
    machine_.SyncEngineFields();
}

bool MachineEngine::PeekArrayByte(int32_t array, int64_t i, uint8_t& value) const
{
    return PeekByteArrayElement(machine_, array, i, value);
}
