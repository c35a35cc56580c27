// SLRegistryIndex: a hash index from registry key to entry position, so that
// lookup, replacement and deletion find their entry without scanning.
//
// The registry owns one index beside its array of entries and changes it
// under its own lock, in step with every change of the array; the index
// holds no lock of its own. It stores no key pointers: the keys are read
// from the registry's array when a candidate has to be compared.
//
// Each entry has an id that stays its own while it is in the table; the
// hash slots hold ids, and two arrays map ids to positions and back. When
// entries move (a deletion moves every later one forward) only those two
// arrays are renumbered, in one sequential pass, and no hash slot changes:
// removing k entries costs k slot erasures plus that pass.
//
// Keys are equal as strcasecmp in the C locale says: the hash folds exactly
// the letters A to Z onto a to z and keeps every other byte, so keys that
// compare equal always hash alike.
//
// When memory runs short the index gives itself up (IsValid() false) and
// the registry searches linearly, with the same results, until a rebuild
// succeeds. Memory comes from gSLRealloc like every table of the registry.
#ifndef SLREGISTRYINDEX_H
#define SLREGISTRYINDEX_H

#include <cstddef>
#include <cstdint>

class SLRegistryIndex {
public:
    SLRegistryIndex();
    ~SLRegistryIndex();

    bool IsValid() const { return m_Valid; }

    // Indexes keys[0] to keys[count - 1] afresh. False, with the index
    // invalid, when memory runs short.
    bool Rebuild(char* const* keys, long count);

    // Position of the entry whose key equals key without regard to ASCII
    // case, or -1. keys is the registry's key array.
    long Find(const char* key, char* const* keys) const;

    // Records the entry just appended at position count - 1. Grows the index
    // when it gets too full; false (index invalid) when that fails.
    bool Append(char* const* keys, long count);

    // Records that the entry at position, whose key was removedKey, has been
    // removed and every later entry moved one place forward; keys and count
    // describe the arrays afterwards.
    void Remove(long position, const char* removedKey, char* const* keys, long count);

    // The hash of key with the letters A to Z folded to lower case.
    static uint32_t Hash(const char* key);

    // Records that the removedCount entries whose old positions are marked in
    // removed (one bit per position, all from first to last) have been
    // removed and every other entry moved forward by the marks before it;
    // hashes holds their hashes in position order, and count is the number
    // of entries left. Reads no key. False, with the index invalid, when an
    // entry is missing from it (which would be the caller's mistake).
    bool RemoveMarked(
        const uint64_t* removed, long first, long last, const uint32_t* hashes, long removedCount, long count);

    // What each slot costs: its id and hash and, for half as many entries,
    // their position by id and their id by position (all one block).
    static const size_t kBytesPerSlot = 8 + sizeof(int32_t);

    // The bytes of the table now, and of the table that count entries need.
    size_t GetBytes() const { return m_Capacity * kBytesPerSlot; }
    static size_t BytesFor(long count);

private:
    SLRegistryIndex(const SLRegistryIndex&) = delete;
    SLRegistryIndex& operator=(const SLRegistryIndex&) = delete;

    struct Slot;
    void _Release();
    static Slot* _NewSlots(unsigned long capacity);
    void _Adopt(Slot* slots, unsigned long capacity);
    bool _Allocate(unsigned long capacity);
    void _Shrink(unsigned long capacity, long count);
    void _ShrinkIfMostlyEmpty(long count);
    void _Insert(uint32_t hash, int32_t id);
    unsigned long _SlotOf(int32_t id, uint32_t hash) const;
    void _EraseSlot(unsigned long slot);
    // Erases the slots of the marked entries, found by their hashes, and
    // frees their ids.
    bool _EraseMarked(const uint64_t* removed, long first, long last, const uint32_t* hashes, long removedCount);
    int32_t _TakeId();
    void _FreeId(int32_t id);
    void _Fill(char* const* keys, long count);

    // An open-addressing table of m_Capacity slots (a power of two), probed
    // linearly; an id of -1 marks a free slot. The hash sits beside the id
    // so that a probe touches one cache line.
    struct Slot {
        int32_t id;
        uint32_t hash;
    };
    static_assert(sizeof(Slot) + sizeof(int32_t) == kBytesPerSlot, "a slot's cost");
    Slot* m_Slots;
    // By id: the entry's position; for an unused id, the next unused one
    // (or -1), so that ids freed by removals are taken again first.
    int32_t* m_Positions;
    int32_t* m_Ids; // by position
    unsigned long m_Capacity;
    long m_Count;
    int32_t m_FreeId; // the first unused id below m_NextId, or -1
    int32_t m_NextId; // no id from it on has been used
    bool m_Valid;
};

#endif
