#include "Json.h"

#include <cstring>

namespace vantreldclient {

namespace {

const size_t kMalformed = size_t(-1);

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hex digits at text; -1 when they are not.
long Hex4(const char* text, const char* end) {
    if (end - text < 4)
        return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = HexValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

char* PutUtf8(unsigned long code, char* out) {
    if (code < 0x80) {
        *out++ = char(code);
    } else if (code < 0x800) {
        *out++ = char(0xC0 | (code >> 6));
        *out++ = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = char(0xE0 | (code >> 12));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    } else {
        *out++ = char(0xF0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3F));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool JsonSpan::Is(const char* text) const {
    return strlen(text) == length && memcmp(begin, text, length) == 0;
}

bool JsonReader::Fail() {
    m_Failed = true;
    m_At = m_End;
    return false;
}

void JsonReader::SkipSpace() {
    while (m_At < m_End && (*m_At == ' ' || *m_At == '\t' || *m_At == '\r' || *m_At == '\n'))
        ++m_At;
}

bool JsonReader::Take(char c) {
    SkipSpace();
    if (m_Failed || m_At >= m_End || *m_At != c)
        return false;
    ++m_At;
    m_Last = c;
    return true;
}

bool JsonReader::BeginObject() { return Take('{') || Fail(); }
bool JsonReader::BeginArray() { return Take('[') || Fail(); }

bool JsonReader::NextInList(char open, char close) {
    if (m_Failed)
        return false;
    bool first = m_Last == open;
    if (Take(close))
        return false;
    if (!first && !Take(','))
        return Fail();
    return true;
}

bool JsonReader::NextElement() { return NextInList('[', ']'); }

bool JsonReader::NextMember(JsonSpan& name) {
    if (!NextInList('{', '}'))
        return false;
    return (ReadString(name) && Take(':')) || Fail();
}

bool JsonReader::ReadString(JsonSpan& escaped) {
    if (!Take('"'))
        return Fail();
    const char* start = m_At;
    while (m_At < m_End && *m_At != '"') {
        if (static_cast<unsigned char>(*m_At) < 0x20)
            return Fail();
        m_At += *m_At == '\\' ? 2 : 1;
    }
    if (m_At >= m_End)
        return Fail();
    escaped.begin = start;
    escaped.length = size_t(m_At - start);
    ++m_At;
    m_Last = '"';
    return true;
}

bool JsonReader::ReadUnsigned(unsigned long long& value) {
    SkipSpace();
    if (m_Failed || m_At >= m_End || *m_At < '0' || *m_At > '9')
        return Fail();
    if (*m_At == '0' && m_At + 1 < m_End && m_At[1] >= '0' && m_At[1] <= '9')
        return Fail();
    value = 0;
    while (m_At < m_End && *m_At >= '0' && *m_At <= '9') {
        unsigned digit = unsigned(*m_At - '0');
        if (value > (~0ull - digit) / 10)
            return Fail();
        value = value * 10 + digit;
        ++m_At;
    }
    if (m_At < m_End && (*m_At == '.' || *m_At == 'e' || *m_At == 'E'))
        return Fail();
    m_Last = '0';
    return true;
}

bool JsonReader::ReadBool(bool& value) {
    SkipSpace();
    static const char* const kWords[] = {"true", "false"};
    for (const char* word : kWords) {
        size_t length = strlen(word);
        if (size_t(m_End - m_At) >= length && memcmp(m_At, word, length) == 0) {
            value = word[0] == 't';
            m_At += length;
            m_Last = 'e';
            return true;
        }
    }
    return Fail();
}

bool JsonReader::SkipAtDepth(int depth) {
    if (depth > kMaxDepth)
        return Fail();
    SkipSpace();
    if (m_Failed || m_At >= m_End)
        return Fail();
    JsonSpan span;
    switch (*m_At) {
    case '"':
        return ReadString(span);
    case '{':
        BeginObject();
        while (NextMember(span))
            if (!SkipAtDepth(depth + 1))
                return false;
        return !m_Failed;
    case '[':
        BeginArray();
        while (NextElement())
            if (!SkipAtDepth(depth + 1))
                return false;
        return !m_Failed;
    case 't':
    case 'f': {
        bool value = false;
        return ReadBool(value);
    }
    case 'n':
        if (m_End - m_At >= 4 && memcmp(m_At, "null", 4) == 0) {
            m_At += 4;
            m_Last = 'l';
            return true;
        }
        return Fail();
    default: {
        // Any number: sign, digits, fraction and exponent characters.
        const char* start = m_At;
        while (m_At < m_End && strchr("+-0123456789.eE", *m_At) != nullptr && *m_At != '\0')
            ++m_At;
        if (m_At == start)
            return Fail();
        m_Last = '0';
        return true;
    }
    }
}

bool JsonReader::Skip() { return SkipAtDepth(0); }

bool JsonReader::ReadAnyText(JsonSpan& text, bool& quoted) {
    SkipSpace();
    quoted = m_At < m_End && *m_At == '"';
    if (quoted)
        return ReadString(text);
    const char* start = m_At;
    if (!Skip())
        return false;
    text.begin = start;
    text.length = size_t(m_At - start);
    return true;
}

bool JsonReader::AtEnd() {
    SkipSpace();
    return !m_Failed && m_At == m_End;
}

size_t DecodeJsonString(JsonSpan escaped, char* out) {
    const char* at = escaped.begin;
    const char* end = at + escaped.length;
    char* start = out;
    while (at < end) {
        if (*at != '\\') {
            *out++ = *at++;
            continue;
        }
        if (end - at < 2)
            return kMalformed;
        char kind = at[1];
        at += 2;
        const char* simple = strchr("\"\\/bfnrt", kind);
        if (simple != nullptr && kind != '\0') {
            static const char kBytes[] = "\"\\/\b\f\n\r\t";
            *out++ = kBytes[simple - "\"\\/bfnrt"];
            continue;
        }
        if (kind != 'u')
            return kMalformed;
        long code = Hex4(at, end);
        at += 4;
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
            return kMalformed;
        if (code >= 0xD800 && code <= 0xDBFF) {
            long low = end - at >= 6 && at[0] == '\\' && at[1] == 'u' ? Hex4(at + 2, end) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return kMalformed;
            at += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        out = PutUtf8(static_cast<unsigned long>(code), out);
    }
    return size_t(out - start);
}

size_t DecodeBase64(JsonSpan text, char* out) {
    if (text.length % 4 != 0)
        return kMalformed;
    char* start = out;
    for (size_t i = 0; i < text.length; i += 4) {
        const char* quad = text.begin + i;
        bool last = i + 4 == text.length;
        int pad = last ? (quad[3] == '=') + (quad[2] == '=' && quad[3] == '=') : 0;
        unsigned long bits = 0;
        for (int j = 0; j < 4; ++j) {
            int value = j >= 4 - pad ? 0 : Base64Value(quad[j]);
            if (value < 0)
                return kMalformed;
            bits = bits << 6 | unsigned(value);
        }
        *out++ = char(bits >> 16);
        if (pad < 2)
            *out++ = char(bits >> 8);
        if (pad < 1)
            *out++ = char(bits);
    }
    return size_t(out - start);
}

bool IsValidUtf8(const char* bytes, size_t length) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = at + length;
    while (at < end) {
        unsigned char c = *at;
        if (c < 0x80) {
            ++at;
            continue;
        }
        int follow = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (follow < 0 || c > 0xF4 || end - at <= follow)
            return false;
        unsigned long code = c & (0x3F >> follow);
        for (int i = 1; i <= follow; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (at[i] & 0x3F);
        }
        static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += follow + 1;
    }
    return true;
}

} // namespace vantreldclient
