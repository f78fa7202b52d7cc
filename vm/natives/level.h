#pragma once

// The quiet byte-array read behind the level's remapping in virtual-machine mode.

#include <cstdint>

class CClassVM;

// Element i of byte array ref, unsigned; false, without a fault, when ref is no live byte array
// of this machine or i lies outside it.
bool PeekByteArrayElement(const CClassVM& vm, int32_t ref, int64_t i, uint8_t& value);
