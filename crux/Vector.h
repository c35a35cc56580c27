#ifndef ZV_CRUX_VECTOR_H
#define ZV_CRUX_VECTOR_H

// The library's own growable array. Elements are stored contiguously in the
// order they were added, in storage from DLLMalloc that goes back through
// DLLFree; the vector owns its elements and destroys them in order. When full,
// push_back grows the capacity to twice the old one plus one (0, 1, 3, 7, 15,
// ...) and gives the strong guarantee: if a copy throws, the vector is as it
// was. Counts are 32-bit and checked (OutOfRange). Not safe for concurrent
// changes.

#include "crux/DLLAlloc.h"
#include "crux/SafeInteger.h"
#include "crux/exception/OutOfRange.h"

#include <new>
#include <utility>

namespace zv {
namespace crux {

template <class T> class Vector {
public:
    explicit Vector(unsigned int capacity = 0)
        : start_(Allocate(capacity)), finish_(start_), storageEnd_(start_ + capacity) {}

    Vector(const Vector& other) : Vector(other.size()) {
        for (const T& element : other)
            push_back(element);
    }

    Vector(Vector&& other) noexcept
        : start_(other.start_), finish_(other.finish_), storageEnd_(other.storageEnd_) {
        other.start_ = other.finish_ = other.storageEnd_ = nullptr;
    }

    Vector& operator=(Vector other) noexcept {
        swap(other);
        return *this;
    }

    ~Vector() { Release(start_, finish_); }

    void push_back(const T& value) {
        if (finish_ != storageEnd_) {
            new (finish_) T(value);
            ++finish_;
            return;
        }
        grow(value);
    }

    T* begin() { return start_; }
    T* end() { return finish_; }
    const T* begin() const { return start_; }
    const T* end() const { return finish_; }
    unsigned int size() const { return static_cast<unsigned int>(finish_ - start_); }
    unsigned int capacity() const { return static_cast<unsigned int>(storageEnd_ - start_); }
    bool empty() const { return finish_ == start_; }
    T& operator[](unsigned int i) { return start_[i]; }
    const T& operator[](unsigned int i) const { return start_[i]; }

    void swap(Vector& other) noexcept {
        std::swap(start_, other.start_);
        std::swap(finish_, other.finish_);
        std::swap(storageEnd_, other.storageEnd_);
    }

private:
    static T* Allocate(unsigned int capacity) {
        if (capacity == 0)
            return nullptr;
        unsigned int bytes = SafeInteger<unsigned int>(capacity)
                                 .multiply(static_cast<unsigned int>(sizeof(T)))
                                 .get();
        return static_cast<T*>(DLLMalloc(bytes));
    }

    static void Release(T* first, T* last) {
        for (T* element = first; element != last; ++element)
            element->~T();
        DLLFree(first);
    }

    static unsigned int GrownCapacity(unsigned int capacity) {
        unsigned int grown = (SafeInteger<unsigned int>(capacity).twice() + 1u).get();
        if (grown == 0xFFFFFFFFu)
            exception::ThrowException(exception::OutOfRange(), "zv/crux/Vector", __LINE__);
        return grown;
    }

    // value may be an element of this vector: the old storage stays intact
    // until everything has been copied.
    void grow(const T& value) {
        unsigned int newCapacity = GrownCapacity(capacity());
        T* storage = Allocate(newCapacity);
        T* copied = storage;
        try {
            for (const T& element : *this) {
                new (copied) T(element);
                ++copied;
            }
            new (copied) T(value);
            ++copied;
        } catch (...) {
            Release(storage, copied);
            throw;
        }
        T* oldStart = start_;
        T* oldFinish = finish_;
        start_ = storage;
        finish_ = copied;
        storageEnd_ = storage + newCapacity;
        Release(oldStart, oldFinish);
    }

    T* start_;
    T* finish_;
    T* storageEnd_;
};

} // namespace crux
} // namespace zv

#endif
