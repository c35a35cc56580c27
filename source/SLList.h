// SLList: a growable list of private copies of zero-terminated strings.
//
// A list belongs to the one thread that created it and has no lock. It
// carries one level of the key hierarchy from the registry to the listing
// pages. Items keep their order of addition and are freed with the list.
#ifndef SLLIST_H
#define SLLIST_H

#include <cstddef>

// The allocator behind every table and string copy of SLList and
// SLRegistry. It is realloc; tests may point it elsewhere to make an
// allocation fail. Only tests ever change it.
typedef void* (*SLReallocFunc)(void* block, size_t size);
extern SLReallocFunc gSLRealloc;

// A private copy of text made through gSLRealloc, or null. Free with free().
char* SLCopyString(const char* text);

class SLList {
public:
    SLList();
    ~SLList();

    // 1 when a copy of item was appended; 0 for a null item or when memory
    // ran out, in which case the list keeps its items unchanged.
    long AddItem(const char* item);
    // As AddItem, but 1 without adding when an item equal under strcasecmp
    // is already there (the first one keeps its letter case).
    long AddItemIfNotDuplicate(const char* item);

    long GetNumItems();
    // Copies item index with its terminating zero into buffer; 0 (buffer
    // untouched) when index is out of range or the item needs more than
    // size bytes.
    long GetItem(long index, char* buffer, long size);

private:
    SLList(const SLList&) = delete;
    SLList& operator=(const SLList&) = delete;

    char** m_Items;
    long m_NumItems;
};

#endif
