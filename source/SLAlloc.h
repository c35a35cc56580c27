// The allocator behind every table and string copy of the registry, its
// index and SLList. It is realloc; tests may point it elsewhere to make an
// allocation fail. Only tests ever change it. Blocks are freed with free().
#ifndef SLALLOC_H
#define SLALLOC_H

#include <cstddef>

typedef void* (*SLReallocFunc)(void* block, size_t size);
extern SLReallocFunc gSLRealloc;

// A private copy of text made through gSLRealloc, or null. Free with free().
char* SLCopyString(const char* text);

#endif
