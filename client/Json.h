// A small reader of JSON text, enough for the operator port's replies: it
// walks objects, arrays, strings, unsigned integers and booleans in place,
// with no allocation of its own. Strings are handed out as spans of their
// escaped text and decoded into the caller's room (a decoded string is never
// longer than its escaped text). Every failure (malformed text, a number
// out of range, nesting deeper than kMaxDepth) makes the reader fail for
// good: the caller looks at Failed() once it is done.
//
// Policy on strings: \uXXXX escapes become UTF-8, a surrogate pair one
// character; a lone surrogate and a control character inside the quotes
// are malformed, as the JSON grammar has them.
#ifndef VANTRELD_CLIENT_JSON_H
#define VANTRELD_CLIENT_JSON_H

#include <cstddef>

namespace vantreldclient {

struct JsonSpan {
    const char* begin = nullptr;
    size_t length = 0;

    bool Is(const char* text) const;
};

class JsonReader {
public:
    JsonReader(const char* text, size_t length) : m_At(text), m_End(text + length) {}

    // '{' then, for each member, NextMember with its name; NextMember is
    // false after the closing '}' (or on failure). Arrays alike.
    bool BeginObject();
    bool NextMember(JsonSpan& name);
    bool BeginArray();
    bool NextElement();

    // The escaped text of a string value, without its quotes.
    bool ReadString(JsonSpan& escaped);
    bool ReadUnsigned(unsigned long long& value);
    bool ReadBool(bool& value);
    // Passes over one value of any kind.
    bool Skip();
    // Passes over one value and gives its text: a string's escaped text
    // without its quotes (quoted true), else the value's text as it stands.
    bool ReadAnyText(JsonSpan& text, bool& quoted);
    // Whether only white space is left.
    bool AtEnd();

    bool Failed() const { return m_Failed; }

    static constexpr int kMaxDepth = 64;

private:
    bool Fail();
    void SkipSpace();
    bool Take(char c);
    bool NextInList(char open, char close);
    bool SkipAtDepth(int depth);

    const char* m_At;
    const char* m_End;
    char m_Last = 0; // the last structural byte taken: tells a list's first item
    bool m_Failed = false;
};

// Decodes a string's escaped text into out (room for escaped.length bytes
// is enough); returns the decoded length, or (size_t)-1 when malformed.
size_t DecodeJsonString(JsonSpan escaped, char* out);

// Decodes standard base64 (with padding) into out (room for
// text.length * 3 / 4 bytes is enough); (size_t)-1 when malformed.
size_t DecodeBase64(JsonSpan text, char* out);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const char* bytes, size_t length);

} // namespace vantreldclient

#endif
