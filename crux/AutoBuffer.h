#ifndef ZV_CRUX_AUTOBUFFER_H
#define ZV_CRUX_AUTOBUFFER_H

// Growable, copy-on-write byte buffers.
//
// An AutoBuffer is a handle to a reference-counted AutoBufferGuts. Copies
// share one guts until one of them changes: every changing operation first
// makes its own handle's guts private (copying it when it is shared), so a
// shared guts is never written. The count is an AtomicInt, so handles that
// share a guts may live on different threads; one handle must not be used by
// two threads at once. The guts and its block come from malloc/realloc/free.
//
// Growth: appends and Modify grow the block to need + max(need / 10, 128)
// bytes (need alone when that overflows); Reserve and Skip grow to exactly the
// size asked for. A failed growth throws std::bad_alloc and leaves the
// content as it was.
//
// Records: a 4-byte count, least significant byte first, then the content.
// They are written to and read from plain byte ranges (serialize) and rings
// (circularSerialize), where a ring is [ringBegin, ringEnd) and the cursor
// wraps to ringBegin on reaching ringEnd. A ring tracks no free space.

#include "crux/osdep/AtomicInt.h"

#include <cstring>

namespace zv {
namespace crux {

class AutoBuffer;

// A non-owning view of bytes, valid as long as the bytes it points at are.
class BufferWrapper {
public:
    BufferWrapper() : data(nullptr), length(0) {}
    BufferWrapper(const unsigned char* bytes, unsigned int count) : data(bytes), length(count) {}
    BufferWrapper(const AutoBuffer& buffer);

    const unsigned char* data;
    unsigned int length;
};

// The shared block of one or more AutoBuffer handles. Invariants:
// data <= end <= data + capacity, and the block is exactly capacity bytes.
struct AutoBufferGuts {
    // count 1, no block
    AutoBufferGuts();
    // A private copy (count 1) with the same capacity and content.
    AutoBufferGuts(const AutoBufferGuts& other);
    ~AutoBufferGuts();
    AutoBufferGuts& operator=(const AutoBufferGuts&) = delete;

    // Allocation through malloc, so that the guts and its block share one
    // allocator; Release destroys the guts when the last holder lets go.
    static AutoBufferGuts* Create();
    static AutoBufferGuts* CreateCopy(const AutoBufferGuts& other);
    static void Release(AutoBufferGuts* guts);

    unsigned int length() const;
    // Bytes between the end of the content and the end of the block.
    unsigned int spare() const { return capacity - static_cast<unsigned int>(end - data); }
    // Grows the block to exactly n bytes when it is smaller.
    void Reserve(unsigned int n);
    // Copies n bytes to data + offset, growing by the growth rule when
    // offset + n exceeds the capacity; the length does not change. p may point
    // into this block.
    void Modify(unsigned int offset, const void* p, unsigned int n);
    // Makes room for n more bytes by the growth rule.
    void resizeIfNeeded(unsigned int n);

    osdep::AtomicInt refCount;
    unsigned char* data;
    unsigned int capacity;
    unsigned char* end;

private:
    void growFor(unsigned int need);
    void reallocate(unsigned int newCapacity);
};

class AutoBuffer {
public:
    AutoBuffer();
    explicit AutoBuffer(unsigned int reserve);
    AutoBuffer(const unsigned char* p, unsigned int n);
    AutoBuffer(const BufferWrapper& w);
    AutoBuffer(const AutoBuffer& other);
    AutoBuffer& operator=(const AutoBuffer& other);
    // w may point into this buffer's own block.
    AutoBuffer& operator=(const BufferWrapper& w);
    ~AutoBuffer();

    // Releases the guts; the buffer becomes empty.
    void Free();

    const unsigned char* Data() const;
    // The content for writing in place (up to Len()); makes the guts private
    // first. Null while there is no block.
    unsigned char* MutableData();
    unsigned int Len() const;
    unsigned int MemUsage() const;

    void Reserve(unsigned int n);
    void Append(const void* p, unsigned int n);
    void appendReverseByteOrder(const void* p, unsigned int n);
    void Modify(unsigned int offset, const void* p, unsigned int n);
    // Extends the length by n unwritten bytes.
    void Skip(unsigned int n);
    // Shortens the length by n; more than the length empties the buffer.
    void UnAppend(unsigned int n);
    // Private: length 0, block kept. Shared: releases the guts.
    void Erase();

    bool operator==(const AutoBuffer& other) const;
    bool operator<(const AutoBuffer& other) const;

    unsigned int serializationSize() const;
    // BufferOverflow when the record does not fit before limit (the count
    // bytes may already be written then; the cursor stays).
    void serialize(unsigned char*& cursor, const unsigned char* limit) const;
    // DeserializationError when the record is incomplete before limit; the
    // buffer and the cursor then stay as they were.
    void deserialize(const unsigned char*& cursor, const unsigned char* limit);

    void circularSerialize(const unsigned char* ringBegin, const unsigned char* ringEnd,
                           unsigned char*& cursor) const;
    void circularSerializeLength(const unsigned char* ringBegin, const unsigned char* ringEnd,
                                 unsigned char*& cursor) const;
    void circularDeserialize(const unsigned char* ringBegin, const unsigned char* ringEnd,
                             const unsigned char*& cursor);
    static unsigned int GetCircularDeserializationSize(const unsigned char* ringBegin,
                                                       const unsigned char* ringEnd,
                                                       const unsigned char*& cursor);
    static const unsigned char* circularIncrement(const unsigned char* ringBegin,
                                                  const unsigned char* ringEnd,
                                                  const unsigned char*& cursor);

private:
    void appendSlow(const void* p, unsigned int n);
    void makePrivate();
    void release();

    AutoBufferGuts* guts_;
};

// Appends are made inline when they need neither a copy of a shared block
// nor growth, which is every append but a few: a byte costs a store and a
// few tests, not a call.
inline void AutoBuffer::Append(const void* p, unsigned int n) {
    AutoBufferGuts* const guts = guts_;
    if (guts != nullptr) {
        unsigned char* const end = guts->end;
        // n - 1 < spare: 0 < n <= spare.
        if (n - 1 < guts->spare() && guts->refCount.getCount() == 1) {
            // p may point into this block, before end: memmove.
            std::memmove(end, p, n);
            guts->end = end + n;
            return;
        }
    }
    appendSlow(p, n);
}

} // namespace crux
} // namespace zv

#endif
