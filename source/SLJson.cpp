/*
 * Builds text in one heap block that grows by doubling. The append methods all end in
 * Append(bytes, length), which gets its room from _Reserve before it copies. A failed growth is
 * remembered, so a caller can append a whole reply and test HasFailed() once at the end. The bytes
 * carry no terminating zero: Data() is read together with Length().
 */
#include "SLJson.h"

#include "SLAlloc.h"
#include "SLReplyUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SLJsonBuffer::SLJsonBuffer()
    : m_Data(nullptr)
    , m_Length(0)
    , m_Capacity(0)
    , m_Failed(false)
{
}

SLJsonBuffer::~SLJsonBuffer()
{
    free(m_Data);
}

bool SLJsonBuffer::_Reserve(size_t more)
{
    if (m_Failed)
        return false;
    // Subtracting cannot wrap, as m_Length never exceeds m_Capacity; m_Length + more could.
    if (m_Capacity - m_Length >= more)
        return true;
    // With 4000 of 4096 bytes used, 5000 more double the capacity to 8192 (4192 free) and then to
    // 16384.
    size_t capacity = m_Capacity < 4096 ? 4096 : m_Capacity;
    while (capacity - m_Length < more) {
        if (capacity > static_cast<size_t>(-1) / 2) {
            m_Failed = true;
            return false;
        }
        capacity *= 2;
    }
    // On failure the old block stays as it was, so m_Data is replaced only after the test and the
    // destructor can still free it.
    void* data = gSLRealloc(m_Data, capacity);
    if (!data) {
        m_Failed = true;
        return false;
    }
    m_Data = static_cast<char*>(data);
    m_Capacity = capacity;
    return true;
}

void SLJsonBuffer::Append(const char* bytes, size_t length)
{
    // An empty key or content may come as a null pointer, which memcpy may not take.
    if (length == 0)
        return;
    if (!_Reserve(length))
        return;
    memcpy(m_Data + m_Length, bytes, length);
    m_Length += length;
}

void SLJsonBuffer::Append(const char* text)
{
    Append(text, strlen(text));
}

void SLJsonBuffer::AppendNumber(unsigned long long number)
{
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%llu", number);
    Append(digits, static_cast<size_t>(length));
}

void SLJsonBuffer::AppendString(const char* text)
{
    static const char kHex[] = "0123456789abcdef";
    Append("\"", 1);
    for (const char* run = text; *text; run = text) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
        // escaped as control characters.
        while (*text && static_cast<unsigned char>(*text) >= 0x20 && *text != '"' && *text != '\\')
            ++text;
        Append(run, static_cast<size_t>(text - run));
        if (!*text)
            break;
        unsigned char c = static_cast<unsigned char>(*text++);
        if (c == '"' || c == '\\') {
            char escaped[2] = { '\\', static_cast<char>(c) };
            Append(escaped, 2);
        } else {
            char escaped[6] = { '\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15] };
            Append(escaped, 6);
        }
    }
    Append("\"", 1);
}

void SLJsonBuffer::_AppendBase64(const unsigned char* bytes, size_t length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Append("\"", 1);
    // Three bytes give four characters; a short last group is padded, so the single byte "A" gives
    // QQ==.
    for (size_t i = 0; i < length; i += 3) {
        unsigned long group = static_cast<unsigned long>(bytes[i]) << 16;
        if (i + 1 < length)
            group |= static_cast<unsigned long>(bytes[i + 1]) << 8;
        if (i + 2 < length)
            group |= bytes[i + 2];
        char quad[4] = { kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
            i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=', i + 2 < length ? kAlphabet[group & 63] : '=' };
        Append(quad, 4);
    }
    Append("\"", 1);
}

void SLJsonBuffer::AppendTextField(const char* name, const char* text, bool comma)
{
    if (comma)
        Append(",", 1);
    // The name goes out unescaped, so it must hold no quote, backslash or control character.
    Append("\"", 1);
    Append(name);
    if (SLReplyUtilIsUtf8(text)) {
        Append("\":", 2);
        AppendString(text);
    } else {
        Append("_base64\":", 9);
        _AppendBase64(reinterpret_cast<const unsigned char*>(text), strlen(text));
    }
}

void SLJsonBuffer::FreeMemory()
{
    free(m_Data);
    m_Data = nullptr;
    m_Length = 0;
    m_Capacity = 0;
    // Consume and Truncate leave the failure mark standing; here it is cleared.
    m_Failed = false;
}

void SLJsonBuffer::Consume(size_t count)
{
    if (count >= m_Length) {
        m_Length = 0;
        return;
    }
    memmove(m_Data, m_Data + count, m_Length - count);
    m_Length -= count;
}
