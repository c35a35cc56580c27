#include "SLRegistry.h"

#include "SLAlloc.h"
#include "SLList.h"
#include "SLRegistrySnapshot.h"
#include "SLRegistryWalk.h"
#include "SLReplyBudget.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <strings.h>

namespace {

// An entry is one block: a header (the link that chains it once it is
// removed, and the revision that stored it), the key and its zero, the
// content and its zero. The table's pointers point at the key.
const size_t kEntryHeader = sizeof(char*) + sizeof(SLRevision);

char*& ChainLink(char* entry)
{
    return *reinterpret_cast<char**>(entry - kEntryHeader);
}

SLRevision& RevisionOf(char* entry)
{
    return *reinterpret_cast<SLRevision*>(entry - sizeof(SLRevision));
}

const char* ContentOf(const char* entry)
{
    return entry + strlen(entry) + 1;
}

size_t EntryCost(const char* key, const char* content)
{
    return SLBlockCost(kEntryHeader + strlen(key) + 1 + strlen(content) + 1);
}

size_t EntryCost(const char* entry)
{
    return EntryCost(entry, ContentOf(entry));
}

char* MakeEntry(const char* key, const char* content)
{
    size_t keySize = strlen(key) + 1;
    size_t contentSize = strlen(content) + 1;
    char* block = static_cast<char*>(gSLRealloc(nullptr, kEntryHeader + keySize + contentSize));
    if (!block)
        return nullptr;
    char* entry = block + kEntryHeader;
    memcpy(entry, key, keySize);
    memcpy(entry + keySize, content, contentSize);
    ChainLink(entry) = nullptr;
    return entry;
}

void FreeEntry(char* entry)
{
    free(entry - kEntryHeader);
}

// Frees a chain of removed entries. After a large one the allocator gives
// back the pages it left wholly free inside its heap too, not only at its
// end, so that the memory deletes left is not kept resident for entries of
// other sizes that cannot use it. The allocator's lock is held for the
// whole of each trim, which takes time in proportion to the pages it gives
// back, and every new connection thread needs that lock: a long chain is
// trimmed after each part, so that no trim keeps a connection waiting long.
void FreeChain(char* entry)
{
    const long kTrimAfter = 4096;
    const long kTrimEvery = 32768;
    long freed = 0;
    while (entry) {
        char* next = ChainLink(entry);
        FreeEntry(entry);
        entry = next;
        ++freed;
        if (freed % kTrimEvery == 0)
            malloc_trim(0);
    }
    if (freed >= kTrimAfter && freed % kTrimEvery != 0)
        malloc_trim(0);
}

// An array of count pointers, as SLBlockCost counts it.
size_t ArrayCost(long count)
{
    return count > 0 ? SLBlockCost(sizeof(char*) * static_cast<size_t>(count)) : 0;
}

} // namespace

SLRegistry::SLRegistry()
    : m_Keys(nullptr)
    , m_NumEntries(0)
    , m_EntryBytes(0)
    , m_MaxBytes(SIZE_MAX)
    , m_Version(0)
    , m_MovedVersion(0)
    , m_Revision(0)
    , m_Observer(nullptr)
    , m_OldestSnapshot(nullptr)
    , m_Snapshot(nullptr)
    , m_RetiredFirst(nullptr)
    , m_RetiredLast(nullptr)
    , m_RetiredCount(0)
    , m_RetiredFreed(0)
    , m_RetiredBytes(0)
    , m_RetiredFreedBytes(0)
{
}

SLRegistry::~SLRegistry()
{
    for (long i = 0; i < m_NumEntries; ++i)
        FreeEntry(m_Keys[i]);
    FreeChain(m_RetiredFirst);
    free(m_Keys);
    // Every reader has released its snapshot by now: the registry outlives
    // all connection threads. A snapshot still held would be a caller's bug.
}

void SLRegistry::SetMaxBytes(size_t maxBytes)
{
    SLPlatMutexGuard hold(m_Lock);
    if (hold.IsHeld())
        m_MaxBytes = maxBytes;
}

bool SLRegistry::GetFigures(Figures* figures)
{
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld())
        return false;
    figures->revision = m_Revision;
    figures->entries = m_NumEntries;
    figures->bytes = _CountFor(m_NumEntries, m_EntryBytes);
    figures->maxBytes = m_MaxBytes;
    return true;
}

SLRevision SLRegistry::GetEntryRevision(const char* entryKey)
{
    return RevisionOf(const_cast<char*>(entryKey));
}

void SLRegistry::_Changed(SLChangeKind kind, const char* key, const char* content)
{
    ++m_Revision;
    if (m_Observer)
        m_Observer->RegistryChanged(m_Revision, kind, key, content);
}

size_t SLRegistry::GetCountedBytes()
{
    SLPlatMutexGuard hold(m_Lock);
    return hold.IsHeld() ? _CountFor(m_NumEntries, m_EntryBytes) : 0;
}

long SLRegistry::Lock()
{
    return m_Lock.Acquire() ? 1 : 0;
}

long SLRegistry::Unlock()
{
    return m_Lock.Release() ? 1 : 0;
}

long SLRegistry::_CopyOut(const char* text, char* buffer, long size)
{
    if (!buffer || size < 0)
        return 0;
    strncpy(buffer, text, static_cast<size_t>(size));
    return 1;
}

long SLRegistry::_Find(const char* key)
{
    if (!key)
        return -1;
    if (m_Index.IsValid())
        return m_Index.Find(key, m_Keys);
    for (long i = 0; i < m_NumEntries; ++i) {
        if (strcasecmp(m_Keys[i], key) == 0)
            return i;
    }
    return -1;
}

size_t SLRegistry::_CountFor(long count, size_t entryBytes) const
{
    size_t index = m_Index.GetBytes();
    size_t needed = SLRegistryIndex::BytesFor(count);
    return entryBytes + ArrayCost(count) + (index > needed ? index : needed);
}

long SLRegistry::Add(const char* key, char* content)
{
    if (!key || !content)
        return 0;
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld())
        return 0;
    long index = _Find(key);
    size_t entryBytes = m_EntryBytes + EntryCost(key, content);
    // A replaced entry stops counting only when it can be freed at once.
    if (index >= 0 && !m_OldestSnapshot)
        entryBytes -= EntryCost(m_Keys[index]);
    bool stored = false;
    if (_CountFor(m_NumEntries + (index < 0 ? 1 : 0), entryBytes) <= m_MaxBytes) {
        // The entry is made before the table is touched, so a failure
        // leaves every entry (including one being replaced) as it was.
        char* entry = MakeEntry(key, content);
        if (entry)
            RevisionOf(entry) = m_Revision + 1;
        stored = entry && _Store(index, entry);
        if (!stored && entry)
            FreeEntry(entry);
        if (stored)
            _Changed(SLChangePut, entry, ContentOf(entry));
    }
    return stored ? 1 : 0;
}

bool SLRegistry::_Store(long index, char* entry)
{
    bool appended = index < 0;
    if (appended) {
        if (!_GrowArray())
            return false;
        index = m_NumEntries++;
    } else {
        char* replaced = m_Keys[index];
        char* toFree = nullptr;
        _Retire(replaced, replaced, 1, EntryCost(replaced), &toFree);
        FreeChain(toFree);
    }
    m_Keys[index] = entry;
    if (appended && !m_Index.Append(m_Keys, m_NumEntries))
        m_Index.Rebuild(m_Keys, m_NumEntries);
    m_EntryBytes += EntryCost(entry);
    ++m_Version;
    if (!appended)
        m_MovedVersion = m_Version;
    return true;
}

bool SLRegistry::_GrowArray()
{
    // realloc keeps a block it could not grow.
    void* keys = gSLRealloc(m_Keys, sizeof(char*) * (m_NumEntries + 1));
    if (!keys)
        return false;
    m_Keys = static_cast<char**>(keys);
    return true;
}

void SLRegistry::_ShrinkArray()
{
    if (m_NumEntries == 0) {
        free(m_Keys);
        m_Keys = nullptr;
        return;
    }
    // A block that cannot shrink stays valid and merely keeps spare slots.
    size_t size = sizeof(char*) * m_NumEntries;
    if (void* keys = gSLRealloc(m_Keys, size))
        m_Keys = static_cast<char**>(keys);
}

void SLRegistry::_Retire(char* first, char* last, long count, size_t bytes, char** toFree)
{
    if (!m_OldestSnapshot) {
        m_EntryBytes -= bytes;
        ChainLink(last) = *toFree;
        *toFree = first;
        return;
    }
    ChainLink(last) = nullptr;
    if (m_RetiredLast)
        ChainLink(m_RetiredLast) = first;
    else
        m_RetiredFirst = first;
    m_RetiredLast = last;
    m_RetiredCount += static_cast<unsigned long>(count);
    m_RetiredBytes += bytes;
}

char* SLRegistry::_TakeUnneededRetired()
{
    // Entries retired before the oldest held snapshot was taken are in no
    // held snapshot; with none held, no entry is.
    unsigned long keepFrom = m_OldestSnapshot ? m_OldestSnapshot->m_RetiredMark : m_RetiredCount;
    if (!m_RetiredFirst || m_RetiredFreed >= keepFrom)
        return nullptr;
    char* taken = m_RetiredFirst;
    size_t takenBytesTo = m_RetiredBytes;
    if (m_OldestSnapshot) {
        char* lastTaken = m_OldestSnapshot->m_RetiredLastAtMark;
        m_RetiredFirst = ChainLink(lastTaken);
        ChainLink(lastTaken) = nullptr;
        takenBytesTo = m_OldestSnapshot->m_RetiredBytesMark;
    } else {
        m_RetiredFirst = nullptr;
    }
    if (!m_RetiredFirst)
        m_RetiredLast = nullptr;
    m_EntryBytes -= takenBytesTo - m_RetiredFreedBytes;
    m_RetiredFreedBytes = takenBytesTo;
    m_RetiredFreed = keepFrom;
    return taken;
}

long SLRegistry::Return(const char* key, char* buffer, long size)
{
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld() || !key || !m_Keys)
        return 0;
    long index = _Find(key);
    return index >= 0 ? _CopyOut(ContentOf(m_Keys[index]), buffer, size) : 0;
}

long SLRegistry::Delete(const char* key)
{
    if (!key)
        return 0;
    SLPlatMutexGuard hold(m_Lock);
    return hold.IsHeld() ? _Delete(key) : 0;
}

long SLRegistry::_Delete(const char* key)
{
    if (!key || !m_Keys || m_NumEntries == 0)
        return 0;
    long index = _Find(key);
    if (index < 0)
        return 0;
    // Told before the deletion, which may free the stored key.
    _Changed(SLChangeDelete, m_Keys[index], nullptr);
    _DeleteAt(index);
    return 1;
}

void SLRegistry::_DeleteAt(long index)
{
    char* removed = m_Keys[index];
    m_MovedVersion = ++m_Version;
    long later = m_NumEntries - index - 1;
    memmove(m_Keys + index, m_Keys + index + 1, sizeof(char*) * later);
    --m_NumEntries;
    m_Index.Remove(index, removed, m_Keys, m_NumEntries);
    char* toFree = nullptr;
    _Retire(removed, removed, 1, EntryCost(removed), &toFree);
    FreeChain(toFree);
    _ShrinkArray();
}

long SLRegistry::_RemoveTree(const char* key, long from, long to, char** first, char** last, size_t* bytes)
{
    size_t keyLength = strlen(key);
    long removed = 0;
    long write = from;
    *first = nullptr;
    *last = nullptr;
    *bytes = 0;
    for (long read = from; read <= to && read < m_NumEntries; ++read) {
        char* entry = m_Keys[read];
        if (!SLIsInTree(entry, key, keyLength)) {
            m_Keys[write] = entry;
            ++write;
            continue;
        }
        ChainLink(entry) = nullptr;
        if (*last)
            ChainLink(*last) = entry;
        else
            *first = entry;
        *last = entry;
        *bytes += EntryCost(entry);
        ++removed;
    }
    if (removed == 0)
        return 0;
    long tail = to + 1 < m_NumEntries ? m_NumEntries - (to + 1) : 0;
    memmove(m_Keys + write, m_Keys + to + 1, sizeof(char*) * tail);
    m_NumEntries -= removed;
    return removed;
}

long SLRegistry::_RemoveMarked(const uint64_t* removed, long from, long to, char** first, char** last)
{
    long count = 0;
    long write = from;
    *first = nullptr;
    *last = nullptr;
    for (long read = from; read <= to; ++read) {
        if (!(removed[read >> 6] & (1ULL << (read & 63)))) {
            m_Keys[write] = m_Keys[read];
            ++write;
            continue;
        }
        char* entry = m_Keys[read];
        ChainLink(entry) = nullptr;
        if (*last)
            ChainLink(*last) = entry;
        else
            *first = entry;
        *last = entry;
        ++count;
    }
    long tail = m_NumEntries - (to + 1);
    memmove(m_Keys + write, m_Keys + to + 1, sizeof(char*) * tail);
    m_NumEntries -= count;
    return count;
}

namespace {

// The rows of a snapshot that lie in a tree, found without the lock: one
// bit per row, the hashes of the rows marked (so that the index drops them
// without reading their keys under the lock), their cost and extent.
// Counted against the reply budget.
struct TreeMarks {
    uint64_t* removed = nullptr;
    uint32_t* hashes = nullptr;
    long hashCapacity = 0;
    size_t charged = 0;
    long count = 0;
    size_t bytes = 0;
    long first = -1;
    long last = -1;

    ~TreeMarks() { Clear(); }

    void Clear()
    {
        free(removed);
        free(hashes);
        gReplyBudget.Release(charged);
        removed = nullptr;
        hashes = nullptr;
        hashCapacity = 0;
        charged = 0;
        count = 0;
        bytes = 0;
        first = -1;
        last = -1;
    }

    // Room for one more hash; false when memory or the budget runs out.
    bool _GrowHashes()
    {
        long capacity = hashCapacity ? hashCapacity * 2 : 1024;
        size_t more = SLBlockCost(sizeof(uint32_t) * static_cast<size_t>(capacity))
            - (hashCapacity ? SLBlockCost(sizeof(uint32_t) * static_cast<size_t>(hashCapacity)) : 0);
        if (!gReplyBudget.Reserve(more))
            return false;
        void* grown = gSLRealloc(hashes, sizeof(uint32_t) * static_cast<size_t>(capacity));
        if (!grown) {
            gReplyBudget.Release(more);
            return false;
        }
        charged += more;
        hashes = static_cast<uint32_t*>(grown);
        hashCapacity = capacity;
        return true;
    }

    // Finds the tree of key in snapshot; false when the marks could not be
    // had (first and last are found all the same).
    bool Find(const SLRegistrySnapshot* snapshot, const char* key)
    {
        long rows = snapshot->GetNumRows();
        size_t words = static_cast<size_t>(rows / 64 + 1);
        size_t cost = SLBlockCost(words * sizeof(uint64_t));
        if (gReplyBudget.Reserve(cost)) {
            charged = cost;
            removed = static_cast<uint64_t*>(gSLRealloc(nullptr, words * sizeof(uint64_t)));
        }
        bool marked = removed != nullptr;
        if (marked)
            memset(removed, 0, words * sizeof(uint64_t));
        size_t keyLength = strlen(key);
        for (long row = 0; row < rows; ++row) {
            const char* entry = snapshot->GetKey(row);
            if (!SLIsInTree(entry, key, keyLength))
                continue;
            if (first < 0)
                first = row;
            last = row;
            bytes += EntryCost(entry);
            if (marked && count == hashCapacity && !_GrowHashes())
                marked = false;
            if (marked) {
                removed[row >> 6] |= 1ULL << (row & 63);
                hashes[count] = SLRegistryIndex::Hash(entry);
            }
            ++count;
        }
        return marked && count > 0;
    }
};

} // namespace

long SLRegistry::DeleteTree(char* key)
{
    if (!key)
        return 0;
    SLStripTrailingSlash(key);
    // The tree is looked for in a snapshot without the lock: a tree that is
    // not there costs the lock no more than the snapshot's copy, and one
    // that is is removed under the lock by its marks, touching no other
    // entry. The marks hold while entries have only been appended since
    // the snapshot, none of them in the tree; a table changed otherwise
    // during the search (a replacement or delete) is searched again in a
    // new snapshot, a few times, before the search is made under the lock.
    const int kSearches = 3;
    SLRegistrySnapshot* snapshot = nullptr;
    TreeMarks marks;
    bool marked = false;
    for (int search = 1;; ++search) {
        snapshot = AcquireSnapshot();
        if (!snapshot)
            break;
        marked = marks.Find(snapshot, key);
        if (marks.count == 0) {
            ReleaseSnapshot(snapshot);
            return 0;
        }
        if (search == kSearches || _MarksHold(snapshot, key))
            break;
        ReleaseSnapshot(snapshot);
        marks.Clear();
    }
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld()) {
        hold.Release();
        ReleaseSnapshot(snapshot);
        return 0;
    }
    bool marksHold = snapshot && _OnlyAppendedSince(snapshot, key);
    char* firstRemoved = nullptr;
    char* lastRemoved = nullptr;
    size_t removedBytes = 0;
    long removed = 0;
    if (marksHold && marked) {
        removed = _RemoveMarked(marks.removed, marks.first, marks.last, &firstRemoved, &lastRemoved);
        removedBytes = marks.bytes;
    } else {
        long from = marksHold ? marks.first : 0;
        long to = marksHold ? marks.last : m_NumEntries - 1;
        removed = _RemoveTree(key, from, to, &firstRemoved, &lastRemoved, &removedBytes);
    }
    char* toFree = nullptr;
    if (removed > 0) {
        m_MovedVersion = ++m_Version;
        _Changed(SLChangeDeleteTree, key, nullptr);
        _Retire(firstRemoved, lastRemoved, removed, removedBytes, &toFree);
        _ShrinkArray();
        // Few entries left are indexed afresh; else the index drops the
        // removed ones by their hashes, reading no key.
        bool dropped = marksHold && marked && m_NumEntries >= removed / 4
            && m_Index.RemoveMarked(marks.removed, marks.first, marks.last, marks.hashes, removed, m_NumEntries);
        if (!dropped)
            m_Index.Rebuild(m_Keys, m_NumEntries);
    }
    hold.Release();
    ReleaseSnapshot(snapshot);
    FreeChain(toFree);
    return removed > 0 ? 1 : 0;
}

long SLRegistry::GetSubKeyList(char* key, SLList* dirs, SLList* leaves)
{
    if (!key || !dirs || !leaves)
        return 0;
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld())
        return 0;
    SLStripTrailingSlash(key);
    return SLListLevel(m_Keys, m_NumEntries, key, dirs, leaves);
}

bool SLRegistry::_MarksHold(const SLRegistrySnapshot* snapshot, const char* key)
{
    SLPlatMutexGuard hold(m_Lock);
    return hold.IsHeld() && _OnlyAppendedSince(snapshot, key);
}

bool SLRegistry::_OnlyAppendedSince(const SLRegistrySnapshot* snapshot, const char* key)
{
    if (snapshot->GetVersion() < m_MovedVersion)
        return false;
    size_t keyLength = strlen(key);
    for (long row = snapshot->GetNumRows(); row < m_NumEntries; ++row) {
        if (SLIsInTree(m_Keys[row], key, keyLength))
            return false;
    }
    return true;
}

bool SLRegistry::_JoinSnapshot()
{
    if (!m_Snapshot || m_Snapshot->m_Version != m_Version)
        return false;
    ++m_Snapshot->m_Readers;
    return true;
}

void SLRegistry::_AddSnapshot(SLRegistrySnapshot* made)
{
    made->_Fill(m_Keys, m_NumEntries, m_Version);
    made->m_Revision = m_Revision;
    made->m_RetiredMark = m_RetiredCount;
    made->m_RetiredBytesMark = m_RetiredBytes;
    made->m_RetiredLastAtMark = m_RetiredLast;
    // An older snapshot stays with its readers.
    if (m_Snapshot)
        m_Snapshot->m_Newer = made;
    else
        m_OldestSnapshot = made;
    m_Snapshot = made;
}

// The block of a new snapshot is made without the lock, a little larger
// than the table, so that the lock is held for the copy of the keys only;
// a table that has outgrown it meanwhile gets one made under the lock.
SLRegistrySnapshot* SLRegistry::AcquireSnapshot(bool* overBudget)
{
    bool refused = false;
    if (overBudget)
        *overBudget = false;
    long rows = 0;
    {
        SLPlatMutexGuard hold(m_Lock);
        if (!hold.IsHeld())
            return nullptr;
        if (_JoinSnapshot())
            return m_Snapshot;
        rows = m_NumEntries;
    }
    SLRegistrySnapshot* made = SLRegistrySnapshot::_Allocate(rows + rows / 64 + 16, &refused);
    SLRegistrySnapshot* unused = nullptr;
    SLRegistrySnapshot* shared = nullptr;
    {
        SLPlatMutexGuard hold(m_Lock);
        if (!hold.IsHeld()) {
            hold.Release();
            SLRegistrySnapshot::_Destroy(made);
            return nullptr;
        }
        if (_JoinSnapshot()) {
            unused = made;
            shared = m_Snapshot;
        } else {
            if (made && made->m_Capacity < m_NumEntries) {
                unused = made;
                made = SLRegistrySnapshot::_Allocate(m_NumEntries, &refused);
            }
            if (made) {
                _AddSnapshot(made);
                shared = made;
            }
        }
    }
    SLRegistrySnapshot::_Destroy(unused);
    if (!shared && overBudget)
        *overBudget = refused;
    return shared;
}

void SLRegistry::ReleaseSnapshot(SLRegistrySnapshot* snapshot)
{
    if (!snapshot)
        return;
    // The count is guarded by the lock; without it the snapshot is kept
    // rather than freed under another reader.
    SLPlatMutexGuard hold(m_Lock);
    if (!hold.IsHeld())
        return;
    bool last = --snapshot->m_Readers == 0;
    char* toFree = nullptr;
    if (last) {
        // Unlink it from the held snapshots (few: one per version with
        // readers).
        SLRegistrySnapshot* older = nullptr;
        for (SLRegistrySnapshot* held = m_OldestSnapshot; held != snapshot; held = held->m_Newer)
            older = held;
        if (older)
            older->m_Newer = snapshot->m_Newer;
        else
            m_OldestSnapshot = snapshot->m_Newer;
        if (m_Snapshot == snapshot)
            m_Snapshot = older;
        toFree = _TakeUnneededRetired();
    }
    hold.Release();
    if (last)
        SLRegistrySnapshot::_Destroy(snapshot);
    FreeChain(toFree);
}

long SLRegistry::GetKey(long index, char* buffer, long size)
{
    if (index < 0 || index >= m_NumEntries)
        return 0;
    return _CopyOut(m_Keys[index], buffer, size);
}

long SLRegistry::GetValue(long index, char* buffer, long size)
{
    if (index < 0 || index >= m_NumEntries)
        return 0;
    return _CopyOut(ContentOf(m_Keys[index]), buffer, size);
}
