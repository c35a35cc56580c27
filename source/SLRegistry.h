// SLRegistry: the server's in-memory table of service mappings.
//
// One registry exists while the server runs (gRegistry); every connection
// thread uses it. Entries are (key, content) pairs in two parallel arrays,
// in the order of first publication; keys are private copies compared with
// strcasecmp. m_Lock guards the arrays and the count: every public operation
// except GetKey and GetValue holds it for its whole duration, and results are
// copied out under it. The lock is not recursive, so nothing that holds it
// calls another locking operation. GetKey and GetValue are for a caller that
// holds the lock through Lock() and Unlock(). The destructor does not lock:
// it runs after every user has been joined.
//
// Beside the arrays the registry keeps a hash index (SLRegistryIndex) from
// key to position, changed in step with them under the same lock, so that
// lookup, replacement and deletion find their entry without a scan. The
// arrays, their order and their one-element resizing stay as they are; the
// tree operations still walk the table in order. When the index cannot get
// memory the registry searches linearly, with the same results.
//
// Memory exhaustion never loses entries: an array that cannot grow leaves the
// table exactly as it was (Add reports 0), and an array that cannot shrink
// simply keeps its larger block.
//
// The bytes of all keys and contents stored are bounded (SetMaxBytes): an
// Add that would take the table beyond the bound stores nothing. Memory is
// usually overcommitted, so allocation alone would never fail before the
// kernel ended the process and the table with it.
//
// The dump reads the table through a shared snapshot (SLRegistrySnapshot):
// every change counts up m_Version, and AcquireSnapshot hands out the
// snapshot of the current version, making it only when there is none.
#ifndef SLREGISTRY_H
#define SLREGISTRY_H

#include "SLPlatMutex.h"
#include "SLRegistryIndex.h"

#include <cstddef>

class SLList;
class SLRegistrySnapshot;

class SLRegistry {
public:
    SLRegistry();
    ~SLRegistry();

    long Lock();
    long Unlock();

    // The bound on the bytes of all keys and contents (no bound until set).
    void SetMaxBytes(size_t maxBytes);

    // Adds the mapping, or replaces the one whose key equals key (keeping its
    // place, taking the new key's case). 1 when stored; 0 for null arguments,
    // a failed lock, exhausted memory or a table that would outgrow its
    // bound (a replacement counts only what it adds), with the table
    // unchanged.
    long Add(const char* key, char* content);
    // Copies the content of key into buffer as strncpy does with size.
    long Return(const char* key, char* buffer, long size);
    long Delete(const char* key);
    // Deletes key and every key below it; removes one trailing "/" from key.
    long DeleteTree(char* key);
    // Lists the level below key into dirs and leaves; removes one trailing
    // "/" from key. Takes time linear in the size of the table. A list that
    // runs out of memory says so (SLList::IsComplete) and ends the walk.
    long GetSubKeyList(char* key, SLList* dirs, SLList* leaves);

    // The snapshot of the table as it is now, shared with every other reader
    // of the same version; null when it cannot be made whole. Every
    // snapshot acquired is released once.
    SLRegistrySnapshot* AcquireSnapshot();
    void ReleaseSnapshot(SLRegistrySnapshot* snapshot);

    long GetKey(long index, char* buffer, long size);
    long GetValue(long index, char* buffer, long size);

    long _Find(const char* key);
    long _Delete(const char* key);

private:
    SLRegistry(const SLRegistry&) = delete;
    SLRegistry& operator=(const SLRegistry&) = delete;

    // Removes entry index; with updateIndex false the caller rebuilds the
    // index itself afterwards (DeleteTree does, once for all its deletions).
    void _DeleteAt(long index, bool updateIndex = true);
    static long _CopyOut(const char* text, char* buffer, long size);
    // Stores the copies at index, or as a new last entry when index is -1;
    // false (table unchanged, copies not taken) when the arrays cannot grow.
    bool _Store(long index, char* keyCopy, char* contentCopy);
    // Makes room for one more entry in both arrays.
    bool _GrowArrays();
    // Whether replacing the entry at index (-1: none) by key and content
    // keeps the table within its bound.
    bool _FitsBound(long index, const char* key, const char* content) const;

    SLPlatMutex m_Lock;
    char** m_Keys;
    char** m_Values;
    long m_NumEntries;
    SLRegistryIndex m_Index;
    size_t m_StoredBytes; // bytes of all keys and contents
    size_t m_MaxBytes;
    unsigned long m_Version; // counts every change of the table
    SLRegistrySnapshot* m_Snapshot; // the newest snapshot while it has readers
};

#endif
