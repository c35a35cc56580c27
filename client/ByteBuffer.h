// A growable byte buffer on the C allocator, always NUL-terminated beyond its
// length, whose block can be handed to a caller who frees it with vlc_free.
// The library avoids the C++ runtime so that C programs link it with the C
// library alone; this takes the place of std::string. One owner: the object
// frees its block unless Release() handed it on.
#ifndef VANTRELD_CLIENT_BYTEBUFFER_H
#define VANTRELD_CLIENT_BYTEBUFFER_H

#include <cstddef>

namespace vantreldclient {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // False when memory ran out; the buffer then keeps what it had.
    bool Append(const char* bytes, size_t count);
    bool Append(const char* text);
    bool AppendByte(char byte) { return Append(&byte, 1); }
    // Room for at least count more bytes; false when memory ran out.
    bool Reserve(size_t count);
    // Removes the first count bytes (at most Length()).
    void DropFront(size_t count);
    // Marks count bytes written into the room after the end as part of it.
    void Grow(size_t count);

    const char* Data() const { return m_Data ? m_Data : ""; }
    char* Room() { return m_Data + m_Length; }
    size_t Length() const { return m_Length; }
    size_t RoomLeft() const { return m_Capacity - m_Length; }

    // Hands the block (NUL-terminated; null when nothing was ever added) to
    // the caller and leaves the buffer empty.
    char* Release();

private:
    char* m_Data = nullptr;
    size_t m_Length = 0;
    size_t m_Capacity = 0; // bytes usable before the terminating NUL
};

} // namespace vantreldclient

#endif
