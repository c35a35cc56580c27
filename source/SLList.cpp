#include "SLList.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

SLReallocFunc gSLRealloc = realloc;

char* SLCopyString(const char* text)
{
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(gSLRealloc(nullptr, size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

SLList::SLList()
    : m_Items(nullptr)
    , m_NumItems(0)
{
}

SLList::~SLList()
{
    for (long i = 0; i < m_NumItems; ++i)
        free(m_Items[i]);
    free(m_Items);
}

long SLList::AddItem(const char* item)
{
    if (!item)
        return 0;
    char* copy = SLCopyString(item);
    if (!copy)
        return 0;
    // On failure realloc leaves the old array as it was, so the items stay.
    void* grown = gSLRealloc(m_Items, sizeof(char*) * (m_NumItems + 1));
    if (!grown) {
        free(copy);
        return 0;
    }
    m_Items = static_cast<char**>(grown);
    m_Items[m_NumItems++] = copy;
    return 1;
}

long SLList::AddItemIfNotDuplicate(const char* item)
{
    if (!item)
        return 0;
    for (long i = 0; i < m_NumItems; ++i) {
        if (strcasecmp(m_Items[i], item) == 0)
            return 1;
    }
    return AddItem(item);
}

long SLList::GetNumItems()
{
    return m_NumItems;
}

long SLList::GetItem(long index, char* buffer, long size)
{
    if (index < 0 || index >= m_NumItems || !buffer)
        return 0;
    size_t length = strlen(m_Items[index]);
    if (size < 0 || length >= static_cast<size_t>(size))
        return 0;
    memcpy(buffer, m_Items[index], length + 1);
    return 1;
}
