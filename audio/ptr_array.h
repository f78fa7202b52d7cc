// The audio subsystem's growable array of pointers it does not own (network blocks, plug-ins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CPtrArray {
public:
    // Answers the new element's index.
    int32_t Add(void* element);
    // Null outside 0 .. count - 1.
    void* Get(int32_t i) const;
    // Answers the element (null outside the bounds) and closes the gap; the storage goes with
    // the last element, unless it was reserved.
    void* RemoveAt(int32_t i);
    // Keeps storage for count elements until Clear: a list that empties and fills again all the
    // time (the radio reader's blocks, moved between two threads per block) allocates once.
    void Reserve(int32_t count);
    // Frees the storage, reserved or not.
    void Clear();
    void Destroy() { Clear(); }
    bool IsEmpty() const { return items_.empty(); }
    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }

private:
    std::vector<void*> items_;
    bool reserved_ = false;
};
