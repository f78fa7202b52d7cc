#pragma once

// PointerList: a list of separately allocated items that the list owns: strings, pairs of
// 32-bit words or single 32-bit values. Item addresses stay valid until the list is cleared.
// Each item remembers its kind, so Clear and ClearStrings both release every item correctly.
//
// The capacity follows the list's step (capacity 1, 2, 3 ... with step 1), as the owners
// expect from FreeSlots; the storage behind it grows geometrically.

#include <cstdint>
#include <memory>
#include <vector>

class CString8;

class PointerList {
public:
    struct Pair {
        int32_t first = 0;
        int32_t second = 0;
    };

    explicit PointerList(int32_t step = 1);
    ~PointerList();
    PointerList(PointerList&&) noexcept;
    PointerList& operator=(PointerList&&) noexcept;
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;

    // Adds n slots to the capacity.
    void Grow(int32_t n);
    int32_t FreeSlots() const { return capacity_ - GetCount(); }

    // Each appends a new copy of its argument.
    void AddString(const CString8& text);
    void AddPair(const Pair& pair);
    void AddPair(int32_t first, int32_t second) { AddPair(Pair{first, second}); }
    void AddInt(int32_t value);

    // The item at i (CString8*, Pair* or int32_t*), or null for an index outside the list.
    void* Get(int32_t i) const;
    // The item at i when it is of that kind, else null.
    CString8* GetString(int32_t i) const;
    Pair* GetPair(int32_t i) const;
    int32_t* GetInt(int32_t i) const;

    // Deletes the n items from index on; those after them move down, keeping their order.
    // A range reaching outside the list is cut to the part inside it.
    void RemoveStringsAt(int32_t index, int32_t n);

    // Release every item and the slots; the list can be used again.
    void Clear();
    void ClearStrings() { Clear(); }
    void DestroyStrings() { Clear(); }

    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t GetCapacity() const { return capacity_; }
    int32_t GetStep() const { return growBy_; }

private:
    struct Item;
    void Add(std::unique_ptr<Item> item);

    std::vector<std::unique_ptr<Item>> items_;
    int32_t capacity_ = 0;
    int32_t growBy_ = 1;
};
