// SLList: a growable list of private copies of zero-terminated strings.
//
// A list belongs to the one thread that created it and has no lock. It
// carries one level of the key hierarchy from the registry to the listing
// pages. Items keep their order of addition and are freed with the list.
//
// The duplicate test of AddItemIfNotDuplicate uses a case-insensitive hash
// index of the items (built on its first use), so filling a list of n
// distinct names takes time linear in n. When the index cannot get memory
// the test scans the items instead, with the same result.
//
// A list remembers whether every item it was given has been stored: a page
// built from a list that lost an item for lack of memory would show a level
// with names missing, so the pages check IsComplete() first.
//
// A list given a budget (SetBudget) counts what each item costs it (its
// copy, its slot in the array and its share of the index) against that
// budget before storing it, and gives it all back when destroyed; an item
// the budget refuses is not stored, and IsOverBudget() tells so.
#ifndef SLLIST_H
#define SLLIST_H

#include "SLRegistryIndex.h"

#include <cstddef>

class SLReplyBudget;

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
    // As AddItemIfNotDuplicate for the first length bytes of item.
    long AddItemIfNotDuplicate(const char* item, size_t length);

    long GetNumItems();
    // Copies item index with its terminating zero into buffer; 0 (buffer
    // untouched) when index is out of range or the item needs more than
    // size bytes.
    long GetItem(long index, char* buffer, long size);

    // False once an item could not be stored for lack of memory or budget.
    bool IsComplete() const { return m_Complete; }
    bool IsOverBudget() const { return m_OverBudget; }
    // Set before the first item is added.
    void SetBudget(SLReplyBudget* budget) { m_Budget = budget; }

private:
    SLList(const SLList&) = delete;
    SLList& operator=(const SLList&) = delete;

    long _Find(const char* item);
    // Appends copy, which the list then owns; frees it when the array
    // cannot grow or the budget refuses it.
    long _Append(char* copy);

    char** m_Items;
    long m_NumItems;
    bool m_Complete;
    bool m_OverBudget;
    SLReplyBudget* m_Budget;
    size_t m_Charged; // reserved from m_Budget
    SLRegistryIndex m_Index;
};

#endif
