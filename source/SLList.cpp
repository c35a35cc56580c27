#include "SLList.h"

#include "SLAlloc.h"
#include "SLReplyBudget.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

SLList::SLList()
    : m_Items(nullptr)
    , m_NumItems(0)
    , m_Complete(true)
    , m_OverBudget(false)
    , m_Budget(nullptr)
    , m_Charged(0)
{
}

SLList::~SLList()
{
    for (long i = 0; i < m_NumItems; ++i)
        free(m_Items[i]);
    free(m_Items);
    if (m_Budget)
        m_Budget->Release(m_Charged);
}

namespace {

// What one more item costs a list: its copy, its array slot, and up to four
// slots of an index that is at most half full.
const size_t kItemOverhead = sizeof(char*) + size_t(4) * SLRegistryIndex::kBytesPerSlot;

} // namespace

long SLList::_Append(char* copy)
{
    if (m_Budget) {
        size_t cost = SLBlockCost(strlen(copy) + 1) + kItemOverhead;
        if (!m_Budget->Reserve(cost)) {
            free(copy);
            m_Complete = false;
            m_OverBudget = true;
            return 0;
        }
        m_Charged += cost;
    }
    // On failure realloc leaves the old array as it was, so the items stay.
    void* grown = gSLRealloc(m_Items, sizeof(char*) * (m_NumItems + 1));
    if (!grown) {
        free(copy);
        m_Complete = false;
        return 0;
    }
    m_Items = static_cast<char**>(grown);
    m_Items[m_NumItems++] = copy;
    // An index that cannot follow gives itself up; the next duplicate test
    // rebuilds it or scans.
    if (m_Index.IsValid())
        m_Index.Append(m_Items, m_NumItems);
    return 1;
}

long SLList::AddItem(const char* item)
{
    if (!item)
        return 0;
    char* copy = SLCopyString(item);
    if (!copy) {
        m_Complete = false;
        return 0;
    }
    return _Append(copy);
}

long SLList::_Find(const char* item)
{
    if (m_Index.IsValid() || m_Index.Rebuild(m_Items, m_NumItems))
        return m_Index.Find(item, m_Items);
    for (long i = 0; i < m_NumItems; ++i) {
        if (strcasecmp(m_Items[i], item) == 0)
            return i;
    }
    return -1;
}

long SLList::AddItemIfNotDuplicate(const char* item)
{
    if (!item)
        return 0;
    if (_Find(item) >= 0)
        return 1;
    return AddItem(item);
}

long SLList::AddItemIfNotDuplicate(const char* item, size_t length)
{
    if (!item)
        return 0;
    char* copy = static_cast<char*>(gSLRealloc(nullptr, length + 1));
    if (!copy) {
        m_Complete = false;
        return 0;
    }
    memcpy(copy, item, length);
    copy[length] = '\0';
    if (_Find(copy) >= 0) {
        free(copy);
        return 1;
    }
    return _Append(copy);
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
