#pragma once

// The sort of the priority order list: a quicksort of the entries by their keys, ascending.

#include <cstdint>

// Sorts order[first..last] together with keys[first..last]. Entries with equal keys are never
// exchanged, but the sort is not stable: where equal keys end up depends on the partitions.
void SortOrderEntries(int16_t* order, int32_t* keys, int32_t first, int32_t last);
