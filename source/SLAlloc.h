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

// What a block of size bytes really takes from the C allocator: the size
// and the allocator's 8-byte header, rounded up to 16 bytes, at least 32.
// The bounds on the table and on replies count blocks at this cost.
size_t SLBlockCost(size_t size);

// Sets the C allocator up for the daemon, before any thread but the main
// one exists: one arena for all threads, so that what one connection thread
// frees (a listing, a snapshot) serves the next instead of staying resident
// in an arena of its own; and blocks of 128 KiB or more (the table's arrays
// and index, snapshots) mapped on their own, so that freeing one gives its
// memory back at once. Without the fixed threshold the allocator raises it
// after each such free and keeps the next ones in its heaps.
void SLAllocSetUpForDaemon();

// Asks the kernel to back the whole 2 MiB pages inside block with huge
// pages, for a large block read at random; a kernel that does not do it
// leaves the block as it is.
void SLAdviseHugePages(void* block, size_t size);

#endif
