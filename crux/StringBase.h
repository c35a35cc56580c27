#pragma once

// StringBase: the string class template of the foundation library.
//
// A string owns exactly one heap buffer (from the DLLAlloc functions) of
// capacity + 1 units and keeps a zero unit at end at all times; even the
// empty string owns a one-unit block. Lengths, capacities and positions are
// unsigned int, and every size computation is checked (OutOfRange instead of
// wrapping). Text of the partner unit (OtherT) is converted whenever a
// string is built, assigned or extended from it.
//
// Capacity follows one of three rules:
//  - exact (construction, copying, reserve): capacity = the length held;
//  - fit (assignment, shrinking with trimBuffer, replace, deserialize): the
//    buffer stays while L <= capacity <= 2L, else it becomes exactly L;
//  - growth (appends that do not fit): 2N, or exactly N when 2N is not
//    possible.
// Conversions get the capacity that the converter's sizing asks for.
//
// Equality and ordering ignore letter case; exactCompare does not. Searches
// always compare units exactly. Utf8String comparisons never throw: text that
// is not valid UTF-8 is ordered byte by byte instead (see StringBase.cpp).
//
// No locks, no shared state: distinct strings may be used on distinct
// threads, and const operations may run concurrently on one string.
//
// The member definitions live in StringBase.cpp, which instantiates the
// template for the types declared at the end of this header.

namespace zv {
namespace crux {

template <class CharT, class OtherT, class TagT> class StringBase {
public:
    typedef CharT value_type;
    typedef StringBase<OtherT, CharT, TagT> OtherString;

    static const unsigned int npos = 0xFFFFFFFFu;

    // What a shrinking operation does with capacity the text no longer needs.
    // Every value other than trimBuffer acts as keepBuffer.
    enum BufferStrategy : int { keepBuffer = 0, trimBuffer = 1 };

    // Construction. A null text pointer stands for the empty text.
    StringBase();
    StringBase(const CharT* s);
    StringBase(const CharT* first, const CharT* last);
    StringBase(const CharT* s, unsigned int n);
    StringBase(unsigned int n, CharT c);
    StringBase(const StringBase& other);
    StringBase(const StringBase& s, unsigned int pos, unsigned int n);
    StringBase(const StringBase& a, const StringBase& b);
    StringBase(const OtherT* s);
    StringBase(const OtherT* first, const OtherT* last);
    StringBase(const OtherT* s, unsigned int n);
    StringBase(const OtherString& s);
    // Explicit conversion between string types whose encodings differ; the
    // tag is not used. Defined for WideString from AsciiString and
    // Utf8String, AsciiString from WideString, Utf8String from AsciiString
    // and WideString.
    template <class C2, class O2, class T2>
    StringBase(const void* tag, const StringBase<C2, O2, T2>& s);
    ~StringBase();

    // Assignment. The source may lie inside this string's own buffer.
    StringBase& operator=(const StringBase& other);
    StringBase& operator=(const CharT* s);
    StringBase& assign(const CharT* s, unsigned int n);
    StringBase& operator=(const OtherT* s);
    StringBase& assign(const OtherT* s, unsigned int n);

    // Appending. The source may be this string or a piece of it. A null
    // pointer appends nothing, whatever the count.
    StringBase& append(const StringBase& s, unsigned int pos, unsigned int n);
    StringBase& append(const StringBase& s);
    StringBase& append(const CharT* s);
    StringBase& append(const CharT* s, unsigned int n);
    StringBase& append(unsigned int n, CharT c);
    StringBase& append(const OtherString& s, unsigned int pos, unsigned int n);
    StringBase& append(const OtherString& s);
    StringBase& append(const OtherT* s);
    StringBase& append(const OtherT* s, unsigned int n);
    StringBase& operator+=(CharT c);
    StringBase& operator+=(const CharT* s);
    StringBase& operator+=(const OtherT* s);
    StringBase& operator+=(const StringBase& s);
    StringBase& operator+=(const OtherString& s);

    // Concatenation.
    StringBase operator+(const StringBase& b) const;
    StringBase operator+(const CharT* s) const;
    StringBase operator+(CharT c) const;
    StringBase operator+(const OtherString& s) const;
    StringBase operator+(const OtherT* s) const;

    // Access and housekeeping.
    const CharT* c_str() const { return mStart; }
    unsigned int length() const { return static_cast<unsigned int>(mEnd - mStart); }
    unsigned int size() const { return length(); }
    unsigned int capacity() const { return static_cast<unsigned int>(mCapacityEnd - mStart); }
    bool empty() const { return mEnd == mStart; }
    CharT* begin() { return mStart; }
    CharT* end() { return mEnd; }
    const CharT* begin() const { return mStart; }
    const CharT* end() const { return mEnd; }
    // Unchecked; i == length() gives the terminator.
    CharT& operator[](unsigned int i) { return mStart[i]; }
    const CharT& operator[](unsigned int i) const { return mStart[i]; }
    void swap(StringBase& other);
    void checkInvariants() const {}
    // Releases the buffer; only destruction may follow.
    void freeString();

    // Comparison: case-insensitive, except exactCompare.
    int compare(const StringBase& s) const;
    int compare(const CharT* s) const;
    int compare(unsigned int pos, unsigned int n, const CharT* s, unsigned int slen) const;
    int exactCompare(const StringBase& s) const;
    int exactCompare(const CharT* s) const;
    bool operator<(const StringBase& s) const { return compare(s) < 0; }
    bool operator<(const CharT* s) const { return compare(s) < 0; }
    bool operator==(const StringBase& s) const { return compare(s) == 0; }
    bool operator==(const CharT* s) const { return compare(s) == 0; }
    bool operator!=(const StringBase& s) const { return compare(s) != 0; }
    bool operator!=(const CharT* s) const { return compare(s) != 0; }
    bool operator>(const StringBase& s) const { return compare(s) > 0; }
    bool operator>(const CharT* s) const { return compare(s) > 0; }

    // Search: positions or npos; units compare exactly.
    unsigned int find(CharT c, unsigned int pos = 0) const;
    unsigned int find(const StringBase& s, unsigned int pos = 0) const;
    unsigned int rfind(CharT c, unsigned int pos = npos) const;
    unsigned int rfind(const StringBase& s, unsigned int pos = npos) const;
    unsigned int find_first_of(const StringBase& set, unsigned int pos = 0) const;
    unsigned int find_first_not_of(const StringBase& set, unsigned int pos = 0) const;
    unsigned int find_last_of(const StringBase& set, unsigned int pos = npos) const;
    unsigned int find_last_of(CharT c, unsigned int pos = npos) const;
    unsigned int find_last_not_of(const StringBase& set, unsigned int pos = npos) const;
    unsigned int find_last_not_of(CharT c, unsigned int pos = npos) const;
    bool hasEmbeddedNull() const;

    // Cutting and editing.
    StringBase substr(unsigned int pos = 0, unsigned int n = npos) const;
    unsigned int copy(CharT* dest, unsigned int n, unsigned int pos = 0) const;
    StringBase& erase(unsigned int pos, unsigned int n, BufferStrategy strategy);
    StringBase& erase(unsigned int pos = 0, unsigned int n = npos);
    CharT* erase(CharT* first, CharT* last, BufferStrategy strategy);
    CharT* erase(CharT* first, CharT* last);
    StringBase& replace(unsigned int pos, unsigned int n, const StringBase& s, unsigned int spos,
                        unsigned int slen);
    StringBase& replace(unsigned int pos, unsigned int n, const StringBase& s);
    void resize(unsigned int n, CharT c, BufferStrategy strategy);
    void resize(unsigned int n, CharT c = CharT());
    void reserve(unsigned int n);
    void clear(BufferStrategy strategy);
    void clear();

    // Serialized form: a 4-byte little-endian count and its bytes. The
    // cursor is advanced past the record, and left in place on failure.
    unsigned int serializationSize() const;
    void serialize(unsigned char*& cursor, const unsigned char* limit) const;
    void deserialize(const unsigned char*& cursor, const unsigned char* limit);

private:
    void assignUnits(const CharT* s, unsigned int n);
    void appendUnits(const CharT* s, unsigned int n);
    void appendConverted(const OtherT* s, unsigned int n);
    void assignConverted(const OtherT* s, unsigned int n);
    void fitBuffer(unsigned int newLength);
    void ensureSpare(unsigned int n);
    bool ownsUnits(const CharT* s) const;
    unsigned int rawSerializationSize(unsigned long& exactSize) const;

    CharT* mStart;
    CharT* mEnd;
    CharT* mCapacityEnd;
};

template <class CharT, class OtherT, class TagT>
const unsigned int StringBase<CharT, OtherT, TagT>::npos;

typedef StringBase<wchar_t, char, wchar_t> WideString;
typedef StringBase<char, wchar_t, wchar_t> AnsiString;
typedef StringBase<char, wchar_t, char> AsciiString;
typedef StringBase<unsigned char, wchar_t, wchar_t> Utf8String;

// Explicit conversion tags, for readability at call sites:
// WideString w(kConvertTag, utf8). The pointer value is not used.
const void* const kConvertTag = nullptr;

} // namespace crux
} // namespace zv
