// SLRegistry: the server's in-memory table of service mappings.
//
// One registry exists while the server runs (gRegistry); every connection
// thread uses it. Entries are (key, content) pairs, each one block with the
// content after the key, in one array of entries in the order of first
// publication; keys are private copies compared with strcasecmp. m_Lock
// guards the array, the count and every field marked
// SL_GUARDED_BY (the clang build checks the marks): every public operation
// but GetKey, GetValue, _Find and _Delete holds it through an
// SLPlatMutexGuard while it touches them, and results are copied out under
// it. The lock is not recursive, so nothing that holds it calls another
// locking operation. GetKey, GetValue, _Find and _Delete require it: they
// are for a caller that holds the lock through Lock() and Unlock(). The
// destructor does not lock: it runs after every user has been joined.
//
// Beside the array the registry keeps a hash index (SLRegistryIndex) from
// key to position, changed in step with it under the same lock, so that
// lookup, replacement and deletion find their entry without a scan. The
// array, its order and its one-element resizing stay as they are; the tree
// operations walk the table (or a snapshot of it) in order. A tree delete
// removes its entries from the array in one pass and from the index by
// their hashes, found beforehand without the lock, so that the lock is held
// in proportion to the table's length only for that one pass. When the
// index cannot get memory the registry searches linearly, with the same
// results.
//
// Memory exhaustion never loses entries: an array that cannot grow leaves the
// table exactly as it was (Add reports 0), and an array that cannot shrink
// simply keeps its larger block.
//
// The table is bounded by what it costs (SetMaxBytes): each entry counts
// its one block (a 16-byte header with its chain link and revision, the key
// and the content, at the cost the C allocator lays it out with,
// SLBlockCost), its slot in the array, and the table counts the
// index's slots; an Add that would take the count
// beyond the bound stores nothing. Memory is usually overcommitted, so
// allocation alone would never fail before the kernel ended the process and
// the table with it.
//
// The passes over the whole table (the dump, the listings of the server, the
// search of DeleteTree) read a shared snapshot (SLRegistrySnapshot) instead
// of holding the lock: a copy of the key array, whose rows point at the
// registry's own entries. An entry deleted or replaced while a snapshot that
// may show it is held is retired rather than freed: it stays in a list,
// still counted against the bound, until every such snapshot is released.
// Every change counts up m_Version, and AcquireSnapshot hands out the
// snapshot of the current version, making it only when there is none.
//
// Revisions: every successful publish, delete and tree delete counts the
// table's revision up by one (a tree delete once, however many entries it
// removes), and each entry keeps in its header the revision that stored
// it. An observer, when set, hears of each change under the lock, in
// revision order, so that a feed of changes never disagrees with the table.
#ifndef SLREGISTRY_H
#define SLREGISTRY_H

#include "SLPlatMutex.h"
#include "SLRegistryIndex.h"

#include <cstddef>
#include <cstdint>

class SLList;
class SLRegistrySnapshot;

typedef unsigned long long SLRevision;

// The kinds of change an observer hears of.
enum SLChangeKind { SLChangePut = 1, SLChangeDelete = 2, SLChangeDeleteTree = 3 };

// Hears of every successful change under the registry's lock: key is the
// stored key of a put or delete (the tree's key, without its trailing "/",
// for a tree delete) and content that of a put (null otherwise). It must
// not call the registry.
class SLRegistryObserver {
public:
    virtual ~SLRegistryObserver() { }
    virtual void RegistryChanged(SLRevision revision, SLChangeKind kind, const char* key, const char* content) = 0;
};

class SLRegistry {
public:
    SLRegistry();
    ~SLRegistry();

    // For a caller of GetKey, GetValue, _Find and _Delete; 1 on success.
    long Lock() SL_TRY_ACQUIRE(1, m_Lock);
    long Unlock() SL_RELEASE(m_Lock);

    // The bound on the bytes of all keys and contents (no bound until set).
    void SetMaxBytes(size_t maxBytes);
    // Set before any other thread uses the registry; null: none.
    void SetObserver(SLRegistryObserver* observer) { m_Observer = observer; }

    struct Figures {
        SLRevision revision;
        long entries;
        size_t bytes; // what the table counts against its bound
        size_t maxBytes;
    };
    // The table's figures, read together under the lock; false when the lock
    // cannot be taken.
    bool GetFigures(Figures* figures);

    // Adds the mapping, or replaces the one whose key equals key (keeping its
    // place, taking the new key's case). 1 when stored; 0 for null arguments,
    // a failed lock, exhausted memory or a table that would outgrow its
    // bound (a replacement counts only what it adds), with the table
    // unchanged.
    long Add(const char* key, char* content);
    // Copies the content of key into buffer as strncpy does with size.
    long Return(const char* key, char* buffer, long size);
    long Delete(const char* key);
    // Deletes key and every key below it, all at once; removes one trailing
    // "/" from key. The tree is looked for in a snapshot without the lock; a
    // table unchanged since then is changed only where the tree lies.
    long DeleteTree(char* key);
    // Lists the level below key into dirs and leaves; removes one trailing
    // "/" from key. Takes time linear in the size of the table. A list that
    // runs out of memory says so (SLList::IsComplete) and ends the walk.
    long GetSubKeyList(char* key, SLList* dirs, SLList* leaves);

    // The snapshot of the table as it is now, shared with every other reader
    // of the same version; null when it cannot be made, with overBudget
    // (if given) telling whether the reply budget refused it. Joining an
    // existing snapshot costs nothing and is never refused. Every snapshot
    // acquired is released once.
    SLRegistrySnapshot* AcquireSnapshot(bool* overBudget = nullptr);
    void ReleaseSnapshot(SLRegistrySnapshot* snapshot);

    // What the table counts against its bound now.
    size_t GetCountedBytes();

    long GetKey(long index, char* buffer, long size) SL_REQUIRES(m_Lock);
    long GetValue(long index, char* buffer, long size) SL_REQUIRES(m_Lock);
    // The revision that last stored the entry whose key is entryKey (a key
    // of the table or of a snapshot row).
    static SLRevision GetEntryRevision(const char* entryKey);

    long _Find(const char* key) SL_REQUIRES(m_Lock);
    long _Delete(const char* key) SL_REQUIRES(m_Lock);

private:
    SLRegistry(const SLRegistry&) = delete;
    SLRegistry& operator=(const SLRegistry&) = delete;

    void _DeleteAt(long index) SL_REQUIRES(m_Lock);
    // Counts the revision up for a change made and tells the observer.
    void _Changed(SLChangeKind kind, const char* key, const char* content) SL_REQUIRES(m_Lock);
    static long _CopyOut(const char* text, char* buffer, long size);
    // Stores the entry at index, or as a new last entry when index is -1;
    // false (table unchanged, entry not taken) when the array cannot grow.
    bool _Store(long index, char* entry) SL_REQUIRES(m_Lock);
    // Makes room for one more entry in the array.
    bool _GrowArray() SL_REQUIRES(m_Lock);
    // Resizes the array to m_NumEntries after deletions.
    void _ShrinkArray() SL_REQUIRES(m_Lock);
    // What the table would count with count entries whose blocks cost
    // entryBytes.
    size_t _CountFor(long count, size_t entryBytes) const SL_REQUIRES(m_Lock);
    // Removes the entries of the tree of key between from and to (and moves
    // the later ones forward); returns how many, with their blocks linked
    // from first to last and their cost in bytes.
    long _RemoveTree(const char* key, long from, long to, char** first, char** last, size_t* bytes) SL_REQUIRES(m_Lock);
    // As _RemoveTree for the entries whose positions are marked in removed
    // (one bit per position), found beforehand in a snapshot of the same
    // version: no entry is read but the removed ones, whose cost is known.
    long _RemoveMarked(const uint64_t* removed, long from, long to, char** first, char** last) SL_REQUIRES(m_Lock);
    // Frees the removed entries first to last, or retires them while a
    // snapshot is held; what is to be freed now is added to the chain
    // toFree, which the caller frees after unlocking.
    void _Retire(char* first, char* last, long count, size_t bytes, char** toFree) SL_REQUIRES(m_Lock);
    // _OnlyAppendedSince, taking the lock.
    bool _MarksHold(const SLRegistrySnapshot* snapshot, const char* key) SL_EXCLUDES(m_Lock);
    // Whether, since snapshot, entries have only been appended, none of
    // them in the tree of key: the snapshot's rows then still stand where
    // the table has them, so its marks hold.
    bool _OnlyAppendedSince(const SLRegistrySnapshot* snapshot, const char* key) SL_REQUIRES(m_Lock);
    // Joins the snapshot of the current version, if there is one.
    bool _JoinSnapshot() SL_REQUIRES(m_Lock);
    // Fills made with the table as it is and makes it the newest snapshot.
    void _AddSnapshot(SLRegistrySnapshot* made) SL_REQUIRES(m_Lock);
    // Takes from the retired list every entry no held snapshot can show.
    char* _TakeUnneededRetired() SL_REQUIRES(m_Lock);

    SLPlatMutex m_Lock;
    char** m_Keys SL_GUARDED_BY(m_Lock);
    long m_NumEntries SL_GUARDED_BY(m_Lock);
    SLRegistryIndex m_Index SL_GUARDED_BY(m_Lock);
    size_t m_EntryBytes SL_GUARDED_BY(m_Lock); // the blocks of all entries, retired ones included
    size_t m_MaxBytes SL_GUARDED_BY(m_Lock);
    unsigned long m_Version SL_GUARDED_BY(m_Lock); // counts every change of the table
    // The version of the last change that moved, removed or replaced an
    // entry: since then entries have only been appended.
    unsigned long m_MovedVersion SL_GUARDED_BY(m_Lock);
    SLRevision m_Revision SL_GUARDED_BY(m_Lock); // counts every change operation
    SLRegistryObserver* m_Observer;
    // The held snapshots, oldest first (linked through m_Newer).
    SLRegistrySnapshot* m_OldestSnapshot SL_GUARDED_BY(m_Lock);
    SLRegistrySnapshot* m_Snapshot SL_GUARDED_BY(m_Lock); // the newest one
    // Entries deleted or replaced while a snapshot was held, oldest first,
    // linked through their headers; numbered by m_RetiredCount as they come.
    char* m_RetiredFirst SL_GUARDED_BY(m_Lock);
    char* m_RetiredLast SL_GUARDED_BY(m_Lock);
    unsigned long m_RetiredCount SL_GUARDED_BY(m_Lock); // ever retired
    unsigned long m_RetiredFreed SL_GUARDED_BY(m_Lock); // of those, freed since
    size_t m_RetiredBytes SL_GUARDED_BY(m_Lock); // the cost of all ever retired
    size_t m_RetiredFreedBytes SL_GUARDED_BY(m_Lock); // of those, freed since
};

#endif
