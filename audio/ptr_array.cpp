/*
 * Keeps untyped pointers in a vector, answers null for a bad index, and gives the storage back
 * when the last element is removed unless Reserve was called.
 */
#include "audio/ptr_array.h"

#include <cstddef>

int32_t CPtrArray::Add(void* element)
{
    items_.push_back(element);
    return static_cast<int32_t>(items_.size()) - 1;
}

void* CPtrArray::Get(int32_t i) const
{
    if (i < 0 || i >= static_cast<int32_t>(items_.size()))
        return nullptr;
    return items_[static_cast<size_t>(i)];
}

void* CPtrArray::RemoveAt(int32_t i)
{
    if (i < 0 || i >= static_cast<int32_t>(items_.size()))
        return nullptr;
    void* element = items_[static_cast<size_t>(i)];
    items_.erase(items_.begin() + i);
    if (items_.empty() && !reserved_)
        Clear();
    return element;
}

void CPtrArray::Reserve(int32_t count)
{
    if (count <= 0)
        return;
    items_.reserve(static_cast<size_t>(count));
    reserved_ = true;
}

void CPtrArray::Clear()
{
    items_.clear();
    items_.shrink_to_fit();
    // Ends the reservation too: until the next Reserve, emptying the list frees its storage again.
    reserved_ = false;
}
