// SLRegistrySnapshot: one consistent copy of every mapping of the registry,
// in table order, for the dump page.
//
// The registry makes a snapshot under its lock and shares it with every dump
// that asks while the table stays unchanged, so any number of dumps, however
// slowly their clients read, cost one copy of the table; the snapshot is
// freed when its last reader releases it (SLRegistry::ReleaseSnapshot).
// Readers see it read-only and need no lock: nothing in it changes after it
// is made. The copy is one block (rows and text together), so making it
// either succeeds whole or fails without a trace.
#ifndef SLREGISTRYSNAPSHOT_H
#define SLREGISTRYSNAPSHOT_H

#include <cstddef>

class SLRegistrySnapshot {
public:
    long GetNumRows() const { return m_NumRows; }
    // Key and content of row index (0 to GetNumRows() - 1).
    const char* GetKey(long index) const { return m_Rows[2 * index]; }
    const char* GetValue(long index) const { return m_Rows[2 * index + 1]; }

private:
    friend class SLRegistry;

    // A copy of the count entries of keys and values, taken at version; null
    // when memory runs out. Freed with _Destroy.
    static SLRegistrySnapshot* _Create(char* const* keys, char* const* values, long count, unsigned long version);
    static void _Destroy(SLRegistrySnapshot* snapshot);

    SLRegistrySnapshot(unsigned long version, long count, const char** rows);
    SLRegistrySnapshot(const SLRegistrySnapshot&) = delete;
    SLRegistrySnapshot& operator=(const SLRegistrySnapshot&) = delete;

    // Guarded by the registry's lock.
    unsigned long m_Version; // the registry's change count it shows
    long m_Readers;
    // Set when made, read-only afterwards.
    long m_NumRows;
    const char** m_Rows; // key and content of each row, pointing into the block
};

#endif
