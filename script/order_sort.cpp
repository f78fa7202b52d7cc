#include "script/order_sort.h"

#include <utility>

void SortOrderEntries(int16_t* order, int32_t* keys, int32_t first, int32_t last)
{
    // The two parts of a partition are disjoint, so sorting the smaller one first by recursion
    // and the larger one in this loop gives the order of the plain two-way recursion with a
    // stack depth of at most log2 n.
    while (first < last) {
        const int32_t pivot = keys[(static_cast<int64_t>(first) + last) / 2];
        int32_t i = first;
        int32_t j = last;
        while (i <= j) {
            while (keys[i] < pivot)
                ++i;
            while (keys[j] > pivot)
                --j;
            if (i <= j) {
                if (keys[i] != keys[j]) {
                    std::swap(order[i], order[j]);
                    std::swap(keys[i], keys[j]);
                }
                ++i;
                --j;
            }
        }
        if (static_cast<int64_t>(j) - first < static_cast<int64_t>(last) - i) {
            SortOrderEntries(order, keys, first, j);
            first = i;
        } else {
            SortOrderEntries(order, keys, i, last);
            last = j;
        }
    }
}
