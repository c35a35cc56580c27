#include "SLRegistrySnapshot.h"

#include "SLAlloc.h"
#include "SLRegistryWalk.h"
#include "SLReplyBudget.h"

#include <cstdint>
#include <cstdlib>
#include <new>

SLRegistrySnapshot::SLRegistrySnapshot(unsigned long version, long count, char** keys, size_t cost)
    : m_Readers(1)
    , m_RetiredMark(0)
    , m_RetiredBytesMark(0)
    , m_RetiredLastAtMark(nullptr)
    , m_Newer(nullptr)
    , m_Version(version)
    , m_Revision(0)
    , m_Cost(cost)
    , m_NumRows(count)
    , m_Keys(keys)
{
}

SLRegistrySnapshot* SLRegistrySnapshot::_Create(char* const* keys, long count, unsigned long version, bool* overBudget)
{
    *overBudget = false;
    // Layout of the block: this header, then count key pointers.
    size_t rows = static_cast<size_t>(count);
    if (rows > (SIZE_MAX - sizeof(SLRegistrySnapshot)) / sizeof(char*))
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
    char** copy = reinterpret_cast<char**>(block + sizeof(SLRegistrySnapshot));
    if (rows > 0)
        memcpy(copy, keys, sizeof(char*) * rows);
    return new (block) SLRegistrySnapshot(version, count, copy, cost);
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
