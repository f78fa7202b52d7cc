#pragma once

// CBuffer: an owned array whose length changes only through explicit calls. Elements are
// value-initialised (zero for numbers, the null string for CString8). Storage grows
// geometrically, so appending one element at a time is amortised constant; the length is what
// callers see, the spare room is private.
//
// A bad index logs "IndexOutOfBounds in CBuffer. i=%d length=%d" on channel 2 and yields a
// scratch element (reset to its default value) instead of touching memory outside the array.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/memory.h"

using u8 = uint8_t;
using i8 = int8_t;
using u16 = uint16_t;

class CString8;

template <typename T>
class CBuffer {
public:
    using value_type = T;

    CBuffer() = default;

    // count zero elements.
    explicit CBuffer(int32_t count) { Allocate(count); }

    CBuffer(const CBuffer& other) { Assign(other); }
    CBuffer(CBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }
    CBuffer& operator=(const CBuffer& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    CBuffer& operator=(CBuffer&& other) noexcept
    {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            length_ = std::exchange(other.length_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~CBuffer() { Free(); }

    // Destroys the elements and releases the storage.
    void Free()
    {
        DestroyRange(0, length_);
        Release(data_);
        data_ = nullptr;
        length_ = 0;
        capacity_ = 0;
    }

    // Replaces the contents with n default elements. n == 0 leaves no storage; a negative n or
    // an allocation failure leaves the buffer empty and returns false.
    bool Allocate(int32_t n)
    {
        Free();
        if (n <= 0)
            return n == 0;
        if (!Reallocate(n))
            return false;
        ConstructDefault(0, n);
        length_ = n;
        return true;
    }

    // Appends n default elements, keeping the others. False (and no change) for n < 0 or when
    // storage cannot be obtained.
    bool Grow(int32_t n)
    {
        if (n == 1)
            return GrowByOne();
        if (n <= 0)
            return n == 0;
        if (n > INT32_MAX - length_ || !Reserve(length_ + n))
            return false;
        ConstructDefault(length_, length_ + n);
        length_ += n;
        return true;
    }

    // Inline while there is spare room; the growth of the storage is out of line.
    bool GrowByOne()
    {
        if (length_ >= capacity_) [[unlikely]] {
            if (length_ == INT32_MAX || !GrowStorage(length_ + 1))
                return false;
        }
        new (data_ + length_) T();
        ++length_;
        return true;
    }

    // Makes the length n (n >= 0), keeping the first elements; elements beyond the old length
    // are default values, also after a shrink.
    bool EnsureLength(int32_t n)
    {
        if (n < 0)
            return false;
        if (n > length_) {
            if (!Reserve(n))
                return false;
            ConstructDefault(length_, n);
        } else {
            DestroyRange(n, length_);
        }
        length_ = n;
        return true;
    }

    bool Resize(int32_t n) { return EnsureLength(n); }

    // Deep copy of another buffer, or of n elements at src (src may point into this buffer).
    bool Assign(const CBuffer& other) { return Assign(other.data_, other.length_); }
    bool Assign(const T* src, int32_t n)
    {
        if (n < 0 || (n > 0 && !src))
            return false;
        CBuffer copy;
        if (n > 0) {
            if (!copy.Reallocate(n))
                return false;
            copy.CopyConstruct(src, n);
            copy.length_ = n;
        }
        Swap(copy);
        return true;
    }

    // Appends one element or n elements (which may come from this buffer).
    bool Append(const T& value)
    {
        if (length_ < capacity_) [[likely]] {
            new (data_ + length_) T(value);
            ++length_;
            return true;
        }
        T copy(value);
        if (length_ == INT32_MAX || !Reserve(length_ + 1))
            return false;
        new (data_ + length_) T(std::move(copy));
        ++length_;
        return true;
    }

    bool Append(const T* src, int32_t n)
    {
        if (n <= 0)
            return n == 0;
        if (!src || n > INT32_MAX - length_)
            return false;
        if (src >= data_ && src < data_ + length_) {
            CBuffer copy;
            return copy.Assign(src, n) && Append(copy.data_, n);
        }
        if (!Reserve(length_ + n))
            return false;
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memcpy(static_cast<void*>(data_ + length_), src, sizeof(T) * size_t(n));
        } else {
            for (int32_t k = 0; k < n; ++k)
                new (data_ + length_ + k) T(src[k]);
        }
        length_ += n;
        return true;
    }

    // Room for n elements without changing the length.
    bool Reserve(int32_t n)
    {
        return n <= capacity_ || GrowStorage(n);
    }

    T& At(int32_t i)
    {
        if (static_cast<uint32_t>(i) < static_cast<uint32_t>(length_)) [[likely]]
            return data_[i];
        return OutOfBounds(i);
    }
    const T& At(int32_t i) const { return const_cast<CBuffer*>(this)->At(i); }
    T& operator[](int32_t i) { return At(i); }
    const T& operator[](int32_t i) const { return At(i); }

    T* GetData() { return data_; }
    const T* GetData() const { return data_; }
    int32_t GetLength() const { return length_; }
    int32_t GetCapacity() const { return capacity_; }

    T* begin() { return data_; }
    T* end() { return data_ + length_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + length_; }

    void Swap(CBuffer& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(length_, other.length_);
        std::swap(capacity_, other.capacity_);
    }

    // Byte buffers only: the output becomes a string of every byte, zero bytes included
    // (defined with CString8).
    void ToString(CString8& out) const;

private:
    // Room for n > capacity_ elements: doubles the storage (at least 8 elements), or takes
    // exactly n when the doubled size cannot be had.
    [[gnu::noinline]] bool GrowStorage(int32_t n)
    {
        int64_t want = int64_t{capacity_} * 2;
        if (want < 8)
            want = 8;
        if (want < n)
            want = n;
        if (want > INT32_MAX)
            want = INT32_MAX;
        return Reallocate(static_cast<int32_t>(want)) || Reallocate(n);
    }

    static void Release(T* p)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
            std::free(p);
        else
            ::operator delete(static_cast<void*>(p));
    }

    // Moves the elements into storage of exactly newCapacity elements (>= length_).
    bool Reallocate(int32_t newCapacity)
    {
        const uint64_t bytes = uint64_t(uint32_t(newCapacity)) * sizeof(T);
        if (bytes > (uint64_t{1} << 40) || memorydetail::AllocationRefused())
            return false;
        if constexpr (std::is_trivially_copyable_v<T>) {
            void* p = std::realloc(data_, static_cast<size_t>(bytes));
            if (!p)
                return false;
            data_ = static_cast<T*>(p);
        } else {
            T* p = static_cast<T*>(::operator new(static_cast<size_t>(bytes), std::nothrow));
            if (!p)
                return false;
            for (int32_t k = 0; k < length_; ++k) {
                new (p + k) T(std::move(data_[k]));
                data_[k].~T();
            }
            Release(data_);
            data_ = p;
        }
        capacity_ = newCapacity;
        return true;
    }

    void ConstructDefault(int32_t from, int32_t to)
    {
        if constexpr (std::is_trivially_default_constructible_v<T> &&
                      std::is_trivially_copyable_v<T>) {
            if (to > from)
                std::memset(static_cast<void*>(data_ + from), 0, sizeof(T) * size_t(to - from));
        } else {
            for (int32_t k = from; k < to; ++k)
                new (data_ + k) T();
        }
    }

    void CopyConstruct(const T* src, int32_t n)
    {
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memcpy(static_cast<void*>(data_), src, sizeof(T) * size_t(n));
        } else {
            for (int32_t k = 0; k < n; ++k)
                new (data_ + k) T(src[k]);
        }
    }

    void DestroyRange(int32_t from, int32_t to)
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (int32_t k = from; k < to; ++k)
                data_[k].~T();
        }
    }

    [[gnu::noinline, gnu::cold]] T& OutOfBounds(int32_t i)
    {
        Log(kLogError, "IndexOutOfBounds in CBuffer. i=%d length=%d", i, length_);
        thread_local T scratch{};
        scratch = T();
        return scratch;
    }

    T* data_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};

template <>
void CBuffer<u8>::ToString(CString8& out) const;
