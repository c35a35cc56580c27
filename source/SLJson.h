// SLJsonBuffer: a growable byte buffer that the operator port builds its
// JSON replies in.
//
// Text policy: keys and contents are bytes. A text that is well-formed
// UTF-8 (SLReplyUtilIsUtf8: no overlong forms, no surrogates, nothing above
// U+10FFFF) is written as
// a JSON string under its field name; any other is written as base64 under
// the field name with "_base64" appended, so that every reply is valid
// UTF-8 JSON and still carries the bytes exactly.
//
// Memory comes from gSLRealloc; a failed growth marks the buffer failed,
// after which appending does nothing. One owner, one thread.
#ifndef SLJSON_H
#define SLJSON_H

#include <cstddef>

class SLJsonBuffer {
public:
    SLJsonBuffer();
    ~SLJsonBuffer();

    void Append(const char* bytes, size_t length);
    void Append(const char* text);
    void AppendNumber(unsigned long long number);
    // A JSON string of text, quoted and escaped (text must be valid UTF-8).
    void AppendString(const char* text);
    // ,"name":"text" or ,"name_base64":"..." by the policy above; the
    // comma only when comma is set.
    void AppendTextField(const char* name, const char* text, bool comma = true);

    const char* Data() const { return m_Data; }
    size_t Length() const { return m_Length; }
    bool HasFailed() const { return m_Failed; }
    // Forgets the first count bytes (sent), keeping the block.
    void Consume(size_t count);
    // Frees the block: the buffer is empty and may be used again.
    void FreeMemory();
    // Forgets everything after the first length bytes.
    void Truncate(size_t length)
    {
        if (length < m_Length)
            m_Length = length;
    }

private:
    SLJsonBuffer(const SLJsonBuffer&) = delete;
    SLJsonBuffer& operator=(const SLJsonBuffer&) = delete;

    bool _Reserve(size_t more);
    void _AppendBase64(const unsigned char* bytes, size_t length);

    char* m_Data;
    size_t m_Length;
    size_t m_Capacity;
    bool m_Failed;
};

#endif
