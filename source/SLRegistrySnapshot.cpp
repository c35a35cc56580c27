#include "SLRegistrySnapshot.h"

#include "SLAlloc.h"
#include "SLRegistryWalk.h"
#include "SLReplyBudget.h"

#include <cstdint>
#include <cstdlib>
#include <new>

SLRegistrySnapshot::SLRegistrySnapshot(long capacity, char** keys, size_t cost)
    : m_Readers(1)
    , m_RetiredMark(0)
    , m_RetiredBytesMark(0)
    , m_RetiredLastAtMark(nullptr)
    , m_Newer(nullptr)
    , m_Version(0)
    , m_Revision(0)
    , m_Cost(cost)
    , m_Capacity(capacity)
    , m_NumRows(0)
    , m_Keys(keys)
{
}

SLRegistrySnapshot* SLRegistrySnapshot::_Allocate(long capacity, bool* overBudget)
{
    *overBudget = false;
    // Layout of the block: this header, then the key pointers.
    size_t rows = static_cast<size_t>(capacity);
    if (capacity < 0 || rows > (SIZE_MAX - sizeof(SLRegistrySnapshot)) / sizeof(char*))
        return nullptr;
    size_t size = sizeof(SLRegistrySnapshot) + sizeof(char*) * rows;
    size_t cost = SLBlockCost(size);
    if (!gReplyBudget.Reserve(cost)) {
        *overBudget = true;
        return nullptr;
    }
    char* block = static_cast<char*>(gSLRealloc(nullptr, size));
    if (!block) {
        gReplyBudget.Release(cost);
        return nullptr;
    }
    char** keys = reinterpret_cast<char**>(block + sizeof(SLRegistrySnapshot));
    memset(keys, 0, sizeof(char*) * rows);
    return new (block) SLRegistrySnapshot(capacity, keys, cost);
}

void SLRegistrySnapshot::_Fill(char* const* keys, long count, unsigned long version)
{
    if (count > 0)
        memcpy(m_Keys, keys, sizeof(char*) * static_cast<size_t>(count));
    m_NumRows = count;
    m_Version = version;
}

void SLRegistrySnapshot::_Destroy(SLRegistrySnapshot* snapshot)
{
    if (!snapshot)
        return;
    size_t cost = snapshot->m_Cost;
    snapshot->~SLRegistrySnapshot();
    free(snapshot);
    gReplyBudget.Release(cost);
}

long SLRegistrySnapshot::GetSubKeyList(char* key, SLList* dirs, SLList* leaves) const
{
    if (!key || !dirs || !leaves)
        return 0;
    SLStripTrailingSlash(key);
    return SLListLevel(m_Keys, m_NumRows, key, dirs, leaves);
}
