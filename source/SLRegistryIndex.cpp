#include "SLRegistryIndex.h"

#include "SLAlloc.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const unsigned long kMinCapacity = 16;
// How many removals ahead RemoveMarked asks for the home slot of an entry,
// so that the slots' cache misses overlap.
const long kPrefetchAhead = 32;

const uint64_t kOnes = 0x0101010101010101ULL;
const uint64_t kHighBits = 0x8080808080808080ULL;

// Folds the bytes A to Z of eight packed bytes to a to z, all lanes at once:
// a lane is an upper-case letter when its low seven bits lie in 'A'..'Z' and
// its high bit is clear.
uint64_t FoldCase(uint64_t word)
{
    uint64_t low = word & ~kHighBits;
    uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
    uint64_t upper = atLeastA & ~aboveZ & ~word & kHighBits;
    return word | (upper >> 2);
}

uint64_t Mix(uint64_t hash, uint64_t word)
{
    hash ^= word;
    hash *= 0x9E3779B97F4A7C15ULL;
    return hash ^ (hash >> 32);
}

unsigned long CapacityFor(long count)
{
    unsigned long capacity = kMinCapacity;
    while (capacity < (unsigned long)count * 2 + 2)
        capacity *= 2;
    return capacity;
}

} // namespace

SLRegistryIndex::SLRegistryIndex()
    : m_Slots(nullptr)
    , m_Positions(nullptr)
    , m_Ids(nullptr)
    , m_Capacity(0)
    , m_Count(0)
    , m_FreeId(-1)
    , m_NextId(0)
    , m_Valid(false)
{
}

SLRegistryIndex::~SLRegistryIndex()
{
    _Release();
}

size_t SLRegistryIndex::BytesFor(long count)
{
    return CapacityFor(count) * kBytesPerSlot;
}

uint32_t SLRegistryIndex::Hash(const char* key)
{
    size_t length = strlen(key);
    uint64_t hash = 0x84222325CBF29CE4ULL ^ length;
    size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        uint64_t word;
        memcpy(&word, key + offset, 8);
        hash = Mix(hash, FoldCase(word));
    }
    if (offset < length) {
        uint64_t word = 0;
        memcpy(&word, key + offset, length - offset);
        hash = Mix(hash, FoldCase(word));
    }
    hash *= 0xFF51AFD7ED558CCDULL;
    return (uint32_t)(hash ^ (hash >> 29));
}

void SLRegistryIndex::_Release()
{
    free(m_Slots);
    m_Slots = nullptr;
    m_Positions = nullptr;
    m_Ids = nullptr;
    m_Capacity = 0;
    m_Count = 0;
    m_FreeId = -1;
    m_NextId = 0;
    m_Valid = false;
}

// A new empty table of the given capacity, or null.
SLRegistryIndex::Slot* SLRegistryIndex::_NewSlots(unsigned long capacity)
{
    Slot* slots = (Slot*)gSLRealloc(nullptr, capacity * kBytesPerSlot);
    if (!slots)
        return nullptr;
    // A tree delete erases slots all over the table: with huge pages their
    // address translations stay cached.
    SLAdviseHugePages(slots, capacity * kBytesPerSlot);
    // All bits set: every id is -1, a free slot.
    memset(slots, 0xFF, capacity * sizeof(Slot));
    return slots;
}

// Takes slots (of the given capacity, from _NewSlots) as the empty table. A
// table of capacity slots serves fewer than capacity / 2 entries, and so as
// many ids and positions.
void SLRegistryIndex::_Adopt(Slot* slots, unsigned long capacity)
{
    m_Slots = slots;
    m_Positions = reinterpret_cast<int32_t*>(slots + capacity);
    m_Ids = m_Positions + capacity / 2;
    m_Capacity = capacity;
    m_Count = 0;
}

// Replaces the table with an empty one of the given capacity; on failure the
// old table stays as it was.
bool SLRegistryIndex::_Allocate(unsigned long capacity)
{
    Slot* slots = _NewSlots(capacity);
    if (!slots)
        return false;
    _Release();
    _Adopt(slots, capacity);
    return true;
}

// Moves the count entries into a smaller table of the given capacity,
// numbering them afresh (each id its position) from the hashes in the
// slots: reads no key. On failure the larger table stays.
void SLRegistryIndex::_Shrink(unsigned long capacity, long count)
{
    Slot* slots = _NewSlots(capacity);
    if (!slots)
        return;
    Slot* oldSlots = m_Slots;
    const int32_t* oldPositions = m_Positions;
    unsigned long oldCapacity = m_Capacity;
    _Adopt(slots, capacity);
    for (unsigned long slot = 0; slot < oldCapacity; ++slot) {
        int32_t id = oldSlots[slot].id;
        if (id == -1)
            continue;
        int32_t position = oldPositions[id];
        m_Positions[position] = position;
        m_Ids[position] = position;
        _Insert(oldSlots[slot].hash, position);
    }
    m_FreeId = -1;
    m_NextId = (int32_t)count;
    free(oldSlots);
}

// Numbers the entries afresh: each entry's id is its position.
void SLRegistryIndex::_Fill(char* const* keys, long count)
{
    for (long position = 0; position < count; ++position) {
        int32_t id = (int32_t)position;
        m_Positions[id] = id;
        m_Ids[position] = id;
        _Insert(Hash(keys[position]), id);
    }
    m_FreeId = -1;
    m_NextId = (int32_t)count;
    m_Valid = true;
}

bool SLRegistryIndex::Rebuild(char* const* keys, long count)
{
    if (count < 0 || count >= INT32_MAX / 2 || !_Allocate(CapacityFor(count))) {
        _Release();
        return false;
    }
    _Fill(keys, count);
    return true;
}

void SLRegistryIndex::_Insert(uint32_t hash, int32_t id)
{
    unsigned long mask = m_Capacity - 1;
    unsigned long slot = hash & mask;
    while (m_Slots[slot].id != -1)
        slot = (slot + 1) & mask;
    m_Slots[slot].id = id;
    m_Slots[slot].hash = hash;
    ++m_Count;
}

// Ids in use are always fewer than the entries the table serves, so the
// next new id stays below capacity / 2.
int32_t SLRegistryIndex::_TakeId()
{
    if (m_FreeId < 0)
        return m_NextId++;
    int32_t id = m_FreeId;
    m_FreeId = m_Positions[id];
    return id;
}

void SLRegistryIndex::_FreeId(int32_t id)
{
    m_Positions[id] = m_FreeId;
    m_FreeId = id;
}

long SLRegistryIndex::Find(const char* key, char* const* keys) const
{
    if (!m_Valid || !key)
        return -1;
    uint32_t hash = Hash(key);
    unsigned long mask = m_Capacity - 1;
    for (unsigned long slot = hash & mask;; slot = (slot + 1) & mask) {
        int32_t id = m_Slots[slot].id;
        if (id == -1)
            return -1;
        if (m_Slots[slot].hash == hash) {
            long position = m_Positions[id];
            if (strcasecmp(keys[position], key) == 0)
                return position;
        }
    }
}

bool SLRegistryIndex::Append(char* const* keys, long count)
{
    if (!m_Valid)
        return false;
    if ((unsigned long)count * 2 + 2 > m_Capacity || count >= INT32_MAX / 2)
        return Rebuild(keys, count);
    int32_t id = _TakeId();
    m_Positions[id] = (int32_t)(count - 1);
    m_Ids[count - 1] = id;
    _Insert(Hash(keys[count - 1]), id);
    return true;
}

// The slot that holds id, or m_Capacity if none does (which would mean the
// index no longer mirrors the table).
unsigned long SLRegistryIndex::_SlotOf(int32_t id, uint32_t hash) const
{
    unsigned long mask = m_Capacity - 1;
    unsigned long slot = hash & mask;
    for (unsigned long probes = 0; probes < m_Capacity; ++probes, slot = (slot + 1) & mask) {
        if (m_Slots[slot].id == id)
            return slot;
        if (m_Slots[slot].id == -1)
            break;
    }
    return m_Capacity;
}

// Backward-shift deletion: later members of the probe run move up into the
// hole unless their home slot lies after it, so no tombstones are needed.
void SLRegistryIndex::_EraseSlot(unsigned long hole)
{
    unsigned long mask = m_Capacity - 1;
    unsigned long slot = hole;
    for (;;) {
        slot = (slot + 1) & mask;
        if (m_Slots[slot].id == -1)
            break;
        unsigned long home = m_Slots[slot].hash & mask;
        // The entry may fill the hole when its home is not in (hole, slot].
        bool homeAfterHole = ((slot - home) & mask) < ((slot - hole) & mask);
        if (homeAfterHole)
            continue;
        m_Slots[hole] = m_Slots[slot];
        hole = slot;
    }
    m_Slots[hole].id = -1;
    --m_Count;
}

void SLRegistryIndex::Remove(long position, const char* removedKey, char* const* keys, long count)
{
    if (!m_Valid)
        return;
    int32_t id = m_Ids[position];
    unsigned long slot = _SlotOf(id, Hash(removedKey));
    if (slot == m_Capacity) {
        Rebuild(keys, count);
        return;
    }
    _EraseSlot(slot);
    _FreeId(id);
    for (long now = position; now < count; ++now) {
        int32_t moved = m_Ids[now + 1];
        m_Ids[now] = moved;
        m_Positions[moved] = (int32_t)now;
    }
    _ShrinkIfMostlyEmpty(count);
}

// Shrinks a mostly empty index, so that a table that grew and then lost
// most of its entries does not keep counting the large one.
void SLRegistryIndex::_ShrinkIfMostlyEmpty(long count)
{
    unsigned long capacity = CapacityFor(count);
    if (capacity * 4 <= m_Capacity)
        _Shrink(capacity, count);
}

bool SLRegistryIndex::RemoveMarked(
    const uint64_t* removed, long first, long last, const uint32_t* hashes, long removedCount, long count)
{
    if (!m_Valid)
        return false;
    if (!_EraseMarked(removed, first, last, hashes, removedCount)) {
        m_Valid = false;
        return false;
    }
    // The one pass that moves the ids of the entries left forward.
    long write = first;
    long oldCount = count + removedCount;
    for (long read = first; read < oldCount; ++read) {
        if (read <= last && (removed[read >> 6] & (1ULL << (read & 63))))
            continue;
        int32_t id = m_Ids[read];
        m_Ids[write] = id;
        m_Positions[id] = (int32_t)write;
        ++write;
    }
    // The index keeps its size here, unlike after single deletes: a table
    // that tree deletes leave mostly empty is refilled into a heap with the
    // holes they left, and the room a smaller index would give the entries
    // there grew the daemon's resident size after deletes and refills by
    // 15 to 20 MiB at the default bound (bench/memory).
    if (m_Count != count) {
        m_Valid = false;
        return false;
    }
    return true;
}

bool SLRegistryIndex::_EraseMarked(
    const uint64_t* removed, long first, long last, const uint32_t* hashes, long removedCount)
{
    unsigned long mask = m_Capacity - 1;
    long done = 0;
    for (long position = first; position <= last; ++position) {
        if (!(removed[position >> 6] & (1ULL << (position & 63))))
            continue;
        if (done == removedCount)
            return false;
        if (done + kPrefetchAhead < removedCount)
            __builtin_prefetch(&m_Slots[hashes[done + kPrefetchAhead] & mask], 1);
        int32_t id = m_Ids[position];
        unsigned long slot = _SlotOf(id, hashes[done++]);
        if (slot == m_Capacity)
            return false;
        _EraseSlot(slot);
        _FreeId(id);
    }
    return done == removedCount;
}
