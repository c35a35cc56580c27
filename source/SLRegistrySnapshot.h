// SLRegistrySnapshot: the table as it stood at one moment, in table order,
// for the passes over all of it (the dump, the listings, the search of a
// tree delete) that must not hold the registry's lock while they walk or
// while their client reads.
//
// A snapshot is a copy of the registry's key array only: its rows point at
// the registry's own entries, which the registry keeps (retires instead of
// freeing) while any snapshot that may show them is held. So a snapshot
// costs 8 bytes a row, counted against the reply budget (gReplyBudget), and
// taking one holds the lock only for that copy. The registry shares it with
// every reader that asks while the table stays unchanged and frees it when
// its last reader releases it (SLRegistry::ReleaseSnapshot). Readers see it
// read-only and need no lock: nothing it shows changes while it is held.
#ifndef SLREGISTRYSNAPSHOT_H
#define SLREGISTRYSNAPSHOT_H

#include <cstddef>
#include <cstring>

class SLList;

class SLRegistrySnapshot {
public:
    long GetNumRows() const { return m_NumRows; }
    // Key and content of row index (0 to GetNumRows() - 1). An entry holds
    // its content right after its key.
    const char* GetKey(long index) const { return m_Keys[index]; }
    const char* GetValue(long index) const { return m_Keys[index] + strlen(m_Keys[index]) + 1; }
    // The registry's change count when the snapshot was taken.
    unsigned long GetVersion() const { return m_Version; }
    // The table's revision that the snapshot shows.
    unsigned long long GetRevision() const { return m_Revision; }

    // The level below key, as SLRegistry::GetSubKeyList lists it from the
    // table (one trailing "/" is removed from key).
    long GetSubKeyList(char* key, SLList* dirs, SLList* leaves) const;

private:
    friend class SLRegistry;

    // Room for a copy of up to capacity keys, its pages already touched so
    // that filling it under the registry's lock takes no page fault; null
    // when memory or the reply budget runs out (overBudget then tells
    // which). Freed with _Destroy.
    static SLRegistrySnapshot* _Allocate(long capacity, bool* overBudget);
    // Copies the count keys (at most the capacity) taken at version.
    void _Fill(char* const* keys, long count, unsigned long version);
    static void _Destroy(SLRegistrySnapshot* snapshot);

    SLRegistrySnapshot(long capacity, char** keys, size_t cost);
    SLRegistrySnapshot(const SLRegistrySnapshot&) = delete;
    SLRegistrySnapshot& operator=(const SLRegistrySnapshot&) = delete;

    // Guarded by the registry's lock.
    long m_Readers;
    // The registry's retired list when the snapshot was taken: every entry
    // retired from then on may be one of its rows, none before.
    unsigned long m_RetiredMark; // how many had been retired
    size_t m_RetiredBytesMark; // their cost
    char* m_RetiredLastAtMark; // the last of them
    SLRegistrySnapshot* m_Newer; // the held snapshots, oldest first
    // Set when made, read-only afterwards.
    unsigned long m_Version;
    unsigned long long m_Revision; // set by the registry as it makes it
    size_t m_Cost; // what it counts against the reply budget
    long m_Capacity;
    long m_NumRows;
    char** m_Keys; // the registry's keys, pointing into the block
};

#endif
