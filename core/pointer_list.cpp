/*
 * Owns items of three kinds, each in its own heap allocation, so growing the vector moves pointers
 * and leaves item addresses alone. The typed Add calls wrap their value in a variant and share one
 * append path; the getters look into that variant. The capacity is a separate count that callers
 * see, not the vector's own.
 */
#include "core/pointer_list.h"

#include <algorithm>
#include <variant>

#include "core/string8.h"

struct PointerList::Item {
    std::variant<CString8, Pair, int32_t> value;
};

PointerList::PointerList(int32_t step) : growBy_(step < 1 ? 1 : step) {}

// Defaulted here because deleting an Item needs its complete type, which the header lacks.
PointerList::~PointerList() = default;
PointerList::PointerList(PointerList&&) noexcept = default;
PointerList& PointerList::operator=(PointerList&&) noexcept = default;

void PointerList::Grow(int32_t n)
{
    // The second test keeps capacity_ + n within 32 bits.
    if (n <= 0 || n > INT32_MAX - capacity_)
        return;
    capacity_ += n;
    // The vector keeps its own geometric growth; the reservation only follows the capacity.
    if (static_cast<size_t>(capacity_) > items_.capacity())
        items_.reserve(std::max(static_cast<size_t>(capacity_), items_.capacity() * 2));
}

void PointerList::Add(std::unique_ptr<Item> item)
{
    if (FreeSlots() < 1)
        Grow(growBy_);
    items_.push_back(std::move(item));
}

void PointerList::AddString(const CString8& text)
{
    Add(std::make_unique<Item>(Item{CString8(text)}));
}

void PointerList::AddPair(const Pair& pair)
{
    Add(std::make_unique<Item>(Item{pair}));
}

void PointerList::AddInt(int32_t value)
{
    Add(std::make_unique<Item>(Item{value}));
}

void* PointerList::Get(int32_t i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    // The address is that of the value inside the variant, so the caller must know which kind it
    // asked for.
    return std::visit([](auto& v) -> void* { return &v; }, items_[size_t(i)]->value);
}

CString8* PointerList::GetString(int32_t i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return std::get_if<CString8>(&items_[size_t(i)]->value);
}

PointerList::Pair* PointerList::GetPair(int32_t i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return std::get_if<Pair>(&items_[size_t(i)]->value);
}

int32_t* PointerList::GetInt(int32_t i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return std::get_if<int32_t>(&items_[size_t(i)]->value);
}

void PointerList::RemoveStringsAt(int32_t index, int32_t n)
{
    // With 4 items, index -2 and n 5 give the range 0 to 3, which removes the first three. 64-bit
    // sums keep index + n from overflowing.
    const int64_t from = std::max<int64_t>(index, 0);
    const int64_t to = std::min<int64_t>(int64_t(index) + n, GetCount());
    if (from >= to)
        return;
    items_.erase(items_.begin() + from, items_.begin() + to);
}

void PointerList::Clear()
{
    items_.clear();
    items_.shrink_to_fit();
    capacity_ = 0;
}
