/*
 * Keeps appended bytes in one realloc block with a NUL just past the length. Reserve makes the
 * room, the bytes are written there, and Grow then counts them in; Append does all three.
 */
#include "ByteBuffer.h"

#include <cstdlib>
#include <cstring>

namespace vantreldclient {

ByteBuffer::~ByteBuffer() { free(m_Data); }

bool ByteBuffer::Reserve(size_t count) {
    // The null test makes even Reserve(0) allocate, so that Grow has a block for its NUL.
    if (m_Capacity - m_Length >= count && m_Data)
        return true;
    size_t needed = m_Length + count;
    if (needed < m_Length || needed + 1 < needed)
        return false;
    size_t capacity = m_Capacity < 64 ? 64 : m_Capacity;
    // From 64, a need of 200 goes to 128, then 256; where doubling would wrap, the exact need is
    // taken.
    while (capacity < needed)
        capacity = capacity > ((size_t)-1) / 2 ? needed : capacity * 2;
    char* grown = static_cast<char*>(realloc(m_Data, capacity + 1));
    if (!grown)
        return false;
    m_Data = grown;
    m_Capacity = capacity;
    m_Data[m_Length] = '\0';
    return true;
}

void ByteBuffer::Grow(size_t count) {
    m_Length += count;
    m_Data[m_Length] = '\0';
}

void ByteBuffer::DropFront(size_t count) {
    if (count > m_Length)
        count = m_Length;
    if (count == 0)
        return;
    memmove(m_Data, m_Data + count, m_Length - count);
    m_Length -= count;
    m_Data[m_Length] = '\0';
}

bool ByteBuffer::Append(const char* bytes, size_t count) {
    if (!Reserve(count))
        return false;
    memcpy(m_Data + m_Length, bytes, count);
    Grow(count);
    return true;
}

bool ByteBuffer::Append(const char* text) { return Append(text, strlen(text)); }

char* ByteBuffer::Release() {
    char* block = m_Data;
    m_Data = nullptr;
    m_Length = 0;
    m_Capacity = 0;
    return block;
}

} // namespace vantreldclient
