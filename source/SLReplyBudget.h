// SLReplyBudget: the bound on the memory held for replies that are not yet
// sent (listings, directory pages, dump snapshots), so that clients which
// never read cannot add up to an out-of-memory kill.
//
// One budget exists for the process (gReplyBudget); ServiceLocatorStart sets
// its limit from MaxReplyMegabytes before any connection thread runs, and
// every connection thread reserves from it and releases what it reserved
// when its reply is done. The count is atomic: reserving takes no lock. A
// reservation that would pass the limit is refused whole and changes
// nothing; the reply is then answered with the 503 document.
#ifndef SLREPLYBUDGET_H
#define SLREPLYBUDGET_H

#include <atomic>
#include <cstddef>

class SLReplyBudget {
public:
    SLReplyBudget();

    // No limit until one is set.
    void SetLimit(size_t bytes);
    // True when bytes more stay within the limit; they then count until
    // released.
    bool Reserve(size_t bytes);
    void Release(size_t bytes);
    size_t GetInUse() const { return m_InUse.load(std::memory_order_relaxed); }

private:
    SLReplyBudget(const SLReplyBudget&) = delete;
    SLReplyBudget& operator=(const SLReplyBudget&) = delete;

    std::atomic<size_t> m_Limit;
    std::atomic<size_t> m_InUse;
};

extern SLReplyBudget gReplyBudget;

#endif
