#include "SLRegistryIndex.h"

#include "SLAlloc.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const unsigned long kMinCapacity = 16;
// Renumbering after a removal either looks up each moved entry (cost per
// moved entry) or walks every slot once (cost per slot, much cheaper each);
// the walk wins once more than one slot in this many has moved.
const unsigned long kRenumberWalkRatio = 64;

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
    , m_Capacity(0)
    , m_Count(0)
    , m_Valid(false)
{
}

SLRegistryIndex::~SLRegistryIndex()
{
    _Release();
}

size_t SLRegistryIndex::BytesFor(long count)
{
    return CapacityFor(count) * sizeof(Slot);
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
    m_Capacity = 0;
    m_Count = 0;
    m_Valid = false;
}

// Replaces the table with an empty one of the given capacity; on failure the
// old table stays as it was.
bool SLRegistryIndex::_Allocate(unsigned long capacity)
{
    Slot* slots = (Slot*)gSLRealloc(nullptr, capacity * sizeof(Slot));
    if (!slots)
        return false;
    _Release();
    m_Slots = slots;
    m_Capacity = capacity;
    // All bits set: every position is -1, a free slot.
    memset(m_Slots, 0xFF, capacity * sizeof(Slot));
    return true;
}

void SLRegistryIndex::_Fill(char* const* keys, long count)
{
    for (long position = 0; position < count; ++position)
        _Insert(Hash(keys[position]), position);
    m_Valid = true;
}

bool SLRegistryIndex::Rebuild(char* const* keys, long count)
{
    if (count < 0 || count >= INT32_MAX || !_Allocate(CapacityFor(count))) {
        _Release();
        return false;
    }
    _Fill(keys, count);
    return true;
}

void SLRegistryIndex::_Insert(uint32_t hash, long position)
{
    unsigned long mask = m_Capacity - 1;
    unsigned long slot = hash & mask;
    while (m_Slots[slot].position != -1)
        slot = (slot + 1) & mask;
    m_Slots[slot].position = (int32_t)position;
    m_Slots[slot].hash = hash;
    ++m_Count;
}

long SLRegistryIndex::Find(const char* key, char* const* keys) const
{
    if (!m_Valid || !key)
        return -1;
    uint32_t hash = Hash(key);
    unsigned long mask = m_Capacity - 1;
    for (unsigned long slot = hash & mask;; slot = (slot + 1) & mask) {
        int32_t position = m_Slots[slot].position;
        if (position == -1)
            return -1;
        if (m_Slots[slot].hash == hash && strcasecmp(keys[position], key) == 0)
            return position;
    }
}

bool SLRegistryIndex::Append(char* const* keys, long count)
{
    if (!m_Valid)
        return false;
    if ((unsigned long)count * 2 + 2 > m_Capacity || count >= INT32_MAX)
        return Rebuild(keys, count);
    _Insert(Hash(keys[count - 1]), count - 1);
    return true;
}

// The slot that holds position, or m_Capacity if none does (which would
// mean the index no longer mirrors the table).
unsigned long SLRegistryIndex::_SlotOf(long position, uint32_t hash) const
{
    unsigned long mask = m_Capacity - 1;
    unsigned long slot = hash & mask;
    for (unsigned long probes = 0; probes < m_Capacity; ++probes, slot = (slot + 1) & mask) {
        if (m_Slots[slot].position == (int32_t)position)
            return slot;
        if (m_Slots[slot].position == -1)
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
        if (m_Slots[slot].position == -1)
            break;
        unsigned long home = m_Slots[slot].hash & mask;
        // The entry may fill the hole when its home is not in (hole, slot].
        bool homeAfterHole = ((slot - home) & mask) < ((slot - hole) & mask);
        if (homeAfterHole)
            continue;
        m_Slots[hole].position = m_Slots[slot].position;
        m_Slots[hole].hash = m_Slots[slot].hash;
        hole = slot;
    }
    m_Slots[hole].position = -1;
    --m_Count;
}

void SLRegistryIndex::Remove(long position, const char* removedKey, char* const* keys, long count)
{
    if (!m_Valid)
        return;
    unsigned long slot = _SlotOf(position, Hash(removedKey));
    if (slot == m_Capacity || !_RenumberAfter(position, keys, count)) {
        Rebuild(keys, count);
        return;
    }
    _EraseSlot(slot);
    // Shrinks a mostly empty index; if that fails the larger one stays.
    unsigned long capacity = CapacityFor(count);
    if (capacity * 4 <= m_Capacity && _Allocate(capacity))
        _Fill(keys, count);
}

// The entries that stood at position + 1 and later now stand one place
// earlier (keys[position] to keys[count - 1]). False if one of them is
// missing from the index.
bool SLRegistryIndex::_RenumberAfter(long position, char* const* keys, long count)
{
    unsigned long moved = (unsigned long)(count - position);
    if (moved * kRenumberWalkRatio < m_Capacity) {
        for (long now = position; now < count; ++now) {
            unsigned long slot = _SlotOf(now + 1, Hash(keys[now]));
            if (slot == m_Capacity)
                return false;
            m_Slots[slot].position = (int32_t)now;
        }
        return true;
    }
    int32_t removed = (int32_t)position;
    for (unsigned long slot = 0; slot < m_Capacity; ++slot)
        m_Slots[slot].position -= m_Slots[slot].position > removed;
    return true;
}

void SLRegistryIndex::RemoveMarked(const uint64_t* removed, const uint32_t* removedBefore, long count)
{
    if (!m_Valid)
        return;
    const int32_t kDoomed = -2;
    unsigned long mask = m_Capacity - 1;
    unsigned long freeSlot = m_Capacity;
    for (unsigned long slot = 0; slot < m_Capacity; ++slot) {
        int32_t position = m_Slots[slot].position;
        if (position < 0) {
            freeSlot = slot;
            continue;
        }
        uint64_t word = removed[position >> 6];
        uint64_t bit = 1ULL << (position & 63);
        if (word & bit)
            m_Slots[slot].position = kDoomed;
        else
            m_Slots[slot].position
                = position - (int32_t)(removedBefore[position >> 6] + __builtin_popcountll(word & (bit - 1)));
    }
    // A table at most half full has a free slot. Walking from it, no probe
    // run crosses the start, so erasing (which moves later members of a run
    // back into the hole) only ever moves a slot not yet visited, or into
    // the slot just erased, which is looked at again.
    for (unsigned long step = 1; step <= m_Capacity; ++step) {
        unsigned long slot = (freeSlot + step) & mask;
        while (m_Slots[slot].position == kDoomed)
            _EraseSlot(slot);
    }
    if (m_Count != count)
        m_Valid = false;
}
