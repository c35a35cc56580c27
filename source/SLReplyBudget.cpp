#include "SLReplyBudget.h"

#include <cstdint>

SLReplyBudget gReplyBudget;

SLReplyBudget::SLReplyBudget()
    : m_Limit(SIZE_MAX)
    , m_InUse(0)
{
}

void SLReplyBudget::SetLimit(size_t bytes)
{
    m_Limit.store(bytes, std::memory_order_relaxed);
}

bool SLReplyBudget::Reserve(size_t bytes)
{
    size_t limit = m_Limit.load(std::memory_order_relaxed);
    size_t inUse = m_InUse.load(std::memory_order_relaxed);
    do {
        if (inUse > limit || bytes > limit - inUse)
            return false;
    } while (!m_InUse.compare_exchange_weak(inUse, inUse + bytes, std::memory_order_relaxed));
    return true;
}

void SLReplyBudget::Release(size_t bytes)
{
    m_InUse.fetch_sub(bytes, std::memory_order_relaxed);
}
