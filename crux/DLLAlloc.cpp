/*
 * Wraps the C heap, so each block here comes from std::malloc or std::realloc and goes back
 * through std::free.
 */
#include "crux/DLLAlloc.h"

#include <cstdlib>
#include <new>

namespace zv {
namespace crux {

void* DLLMallocNoThrow(unsigned long size) { return std::malloc(size); }

void* DLLMalloc(unsigned long size) {
    void* p = std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* DLLReallocNoThrow(void* p, unsigned long size) {
    if (p && size == 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, size);
}

void* DLLRealloc(void* p, unsigned long size) {
    void* result = DLLReallocNoThrow(p, size);
    // Null with size 0 means the block was freed or nothing was asked for, so only nonzero sizes
    // throw.
    if (!result && size != 0)
        throw std::bad_alloc();
    return result;
}

void DLLFree(void* p) {
    if (p)
        std::free(p);
}

bool MakeDLLMallocThrow(bool) { return false; }

} // namespace crux
} // namespace zv
