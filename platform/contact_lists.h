#pragma once

// The phone's contacts as the last load or filter left them; the engine context holds one set
// and the phone-book operations (platform/pim_mgr.h) work on it.

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"

struct ContactLists {
    CBuffer<CString8> contactNames;
    CBuffer<CString8> contactNumbers;
    CBuffer<int> contactView;
    int32_t contactViewCount = 0;
    int32_t contactCount = 0;
    int32_t contactDistinctNames = 0;
};
