// SLRegistryIndex: a hash index from registry key to entry position, so that
// lookup, replacement and deletion find their entry without scanning.
//
// The registry owns one index beside its two arrays and changes it under its
// own lock, in step with every change of the arrays; the index holds no lock
// of its own. It stores positions only, never key pointers: the keys are
// read from the registry's array when a candidate has to be compared.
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

    // Records that the entries whose old positions are marked in removed
    // (one bit per position) have been removed and every other entry moved
    // forward by the marks before it; removedBefore[w] counts the marks in
    // the words before word w, and count is the number of entries left.
    // Works in place on the slots, whose hashes it reuses: it reads no key.
    void RemoveMarked(const uint64_t* removed, const uint32_t* removedBefore, long count);

    // The bytes of the table now, and of the table that count entries need.
    size_t GetBytes() const { return m_Capacity * sizeof(Slot); }
    static size_t BytesFor(long count);

private:
    SLRegistryIndex(const SLRegistryIndex&) = delete;
    SLRegistryIndex& operator=(const SLRegistryIndex&) = delete;

    void _Release();
    bool _Allocate(unsigned long capacity);
    void _Insert(uint32_t hash, long position);
    unsigned long _SlotOf(long position, uint32_t hash) const;
    void _EraseSlot(unsigned long slot);
    bool _RenumberAfter(long position, char* const* keys, long count);
    void _Fill(char* const* keys, long count);

    // An open-addressing table of m_Capacity slots (a power of two), probed
    // linearly; a position of -1 marks a free slot. The hash sits beside the
    // position so that a probe touches one cache line.
    struct Slot {
        int32_t position;
        uint32_t hash;
    };
    Slot* m_Slots;
    unsigned long m_Capacity;
    long m_Count;
    bool m_Valid;
};

#endif
