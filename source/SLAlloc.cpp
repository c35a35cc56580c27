/*
 * Routes string copies through a replaceable realloc pointer; the other functions compute block
 * costs, tune malloc and advise the kernel without it.
 */
#include "SLAlloc.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stdint.h>
#include <sys/mman.h>

SLReallocFunc gSLRealloc = realloc;

char* SLCopyString(const char* text)
{
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(gSLRealloc(nullptr, size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

size_t SLBlockCost(size_t size)
{
    const size_t kHeader = 8;
    const size_t kAlignment = 16;
    const size_t kSmallest = 32;
    // 24 bytes cost 32 (47 rounded down to a multiple of 16); 25 bytes cost 48.
    size_t cost = (size + kHeader + kAlignment - 1) & ~(kAlignment - 1);
    return cost < kSmallest ? kSmallest : cost;
}

void SLAllocSetUpForDaemon()
{
    const int kMappedFrom = 128 * 1024;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
}

void SLAdviseHugePages(void* block, size_t size)
{
    const uintptr_t kHugePage = 2 << 20;
    // The start rounds up and the end down, so memory outside the block is not advised; without a
    // whole page inside, to ends at or below from.
    uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
