/*
 * Implements a growable, zero-terminated string over one contiguous buffer of char, wchar_t or
 * unsigned char units. Its state is three pointers: start, end of text and end of capacity, with
 * one further unit past the capacity for the terminator. Methods that take an offset check it and
 * clip the count, then work through assignUnits, appendUnits and fitBuffer for text of the same
 * unit type, or through Convert and ConvertAndConcatenate for another one. Code that moves the
 * buffer must reset all three pointers before the text is touched again.
 */
#include "crux/StringBase.h"

#include "crux/DLLAlloc.h"
#include "crux/NumericCast.h"
#include "crux/SafeInteger.h"
#include "crux/Utf8Bulk.h"
#include "crux/Utf8ToWide.h"
#include "crux/WideToUtf8.h"
#include "crux/exception/BoundExceeded2.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/DeserializationError.h"
#include "crux/exception/OutOfRange2.h"
#include "crux/osdep/AnsiToWide.h"
#include "crux/osdep/StringCompare.h"
#include "crux/osdep/WideToAnsi.h"

#include <cstring>
#include <cwchar>
#include <exception>
#include <type_traits>

namespace zv {
namespace crux {

namespace {

using exception::ThrowException;

// kUnit and the line constants are what ThrowException receives as the place of an error. They are
// fixed values, so moving code in this file does not change what is reported, and several methods
// share one constant.
const char* const kUnit = "zv/crux/StringBase";
const int kSubstringOffsetLine = 699;
const int kCopyOffsetLine = 1183;
const int kEraseOffsetLine = 1355;
const int kReplaceOffsetLine = 1391;
const int kReplaceBoundLine = 1397;
const int kNarrowRecordLine = 1660;

// Doubles as the no-match result of the scans below, which callers compare with npos. No string
// gets this long, because BufferBytes refuses such a capacity.
const unsigned int kMaxUnsigned = 0xFFFFFFFFu;
// Largest UTF-8 payload of a wide record, so that 4 + payload fits in 32 bits.
const unsigned long kWidePayloadLimit = 0xFFFFFFFBul;
// Most characters a WideString holds: its buffer's bytes fit in 32 bits.
const unsigned long kMaxWideLength = 0x3FFFFFFEul;
// Longest UTF-8 sequence of the codec.
const unsigned long kMaxUtf8Sequence = 6;

[[noreturn]] void ThrowOffsetError(int line) {
    ThrowException(exception::OutOfRange2("String offset out of range"), kUnit, line);
}

unsigned int Min(unsigned int a, unsigned int b) { return a < b ? a : b; }

// Bytes of a buffer for capacity units plus the terminator; OutOfRange when
// the capacity is 0xFFFFFFFF (addition) or the bytes exceed 32 bits
// (multiplication).
template <class T> unsigned int BufferBytes(unsigned int capacity) {
    // With a four-byte wchar_t, capacity 0x3FFFFFFE gives 0x3FFFFFFF units and 0xFFFFFFFC bytes;
    // one more unit makes 0x100000000 bytes and throws. Capacity 0 gives the one unit the
    // terminator needs.
    return (SafeInteger<unsigned int>(capacity) + 1u)
        .multiply(static_cast<unsigned int>(sizeof(T)))
        .get();
}

unsigned long UnitLength(const char* s) { return std::strlen(s); }
unsigned long UnitLength(const unsigned char* s) {
    return std::strlen(reinterpret_cast<const char*>(s));
}
unsigned long UnitLength(const wchar_t* s) { return std::wcslen(s); }

// A null pointer counts as an empty string. A length above 32 bits throws OutOfRange here rather
// than being cut to a smaller value.
template <class T> unsigned int CheckedLength(const T* s) {
    return s ? NumericCast<unsigned int>(UnitLength(s)) : 0u;
}

template <class TagT> const char* EncodingName() {
    return std::is_same<TagT, char>::value ? "US-ASCII" : "";
}

// Conversion back ends: RequiredUnits sizes the output of [begin, end), and
// ConvertInto writes into [out, outLimit) and returns the actual end. The
// UTF-8 forms ignore the encoding name.
unsigned long RequiredUnits(const char* begin, const char* end, const char* encoding, wchar_t*) {
    // The unnamed last parameter is a type tag: overloads cannot differ by return type alone, and
    // wchar_t text can become char or unsigned char. Its value is not read, so callers pass null.
    return osdep::GetAnsiToWideRequiredBufferLength(begin, end, encoding);
}
wchar_t* ConvertInto(const char* begin, const char* end, const char* encoding, wchar_t* out,
                     wchar_t* outLimit) {
    // outEnd goes in as the limit of the output and comes back as the end of what was written.
    wchar_t* outEnd = outLimit;
    osdep::AnsiToWideNoAlloc(begin, end, encoding, out, outEnd);
    return outEnd;
}
unsigned long RequiredUnits(const wchar_t* begin, const wchar_t* end, const char* encoding, char*) {
    return osdep::GetWideToAnsiRequiredBufferLength(begin, end, encoding);
}
char* ConvertInto(const wchar_t* begin, const wchar_t* end, const char* encoding, char* out,
                  char* outLimit) {
    char* outEnd = outLimit;
    osdep::WideToAnsiNoAlloc(begin, end, encoding, out, outEnd);
    return outEnd;
}
unsigned long RequiredUnits(const wchar_t* begin, const wchar_t* end, const char*, unsigned char*) {
    return GetUtf8EncodingBytes(begin, end);
}
unsigned char* ConvertInto(const wchar_t* begin, const wchar_t* end, const char*,
                           unsigned char* out, unsigned char* outLimit) {
    return out + WideToUtf8(begin, end, out, outLimit);
}
unsigned long RequiredUnits(const unsigned char* begin, const unsigned char* end, const char*,
                            wchar_t*) {
    return GetUtf8StringLength(begin, end);
}
wchar_t* ConvertInto(const unsigned char* begin, const unsigned char* end, const char*,
                     wchar_t* out, wchar_t* outLimit) {
    return out + Utf8ToWide(begin, end, out, outLimit);
}

// Describes the new buffer as an empty string. capacityEnd leaves out the terminator's unit, so
// capacity 0 still owns one writable unit. The pointers are assigned after DLLMalloc returns, so a
// throw leaves them as they were.
template <class T> void AllocateExact(unsigned int capacity, T*& start, T*& end, T*& capacityEnd) {
    T* buffer = static_cast<T*>(DLLMalloc(BufferBytes<T>(capacity)));
    start = buffer;
    end = buffer;
    capacityEnd = buffer + capacity;
    *buffer = T();
}

// Copies n units into a buffer that fits them exactly; a null source is an empty string whatever n
// says. The pointers passed in are overwritten without being freed, so this suits construction,
// not a string that already owns a buffer.
template <class T> void InitUnits(const T* s, unsigned int n, T*& start, T*& end, T*& capacityEnd) {
    if (!s)
        n = 0;
    AllocateExact(n, start, end, capacityEnd);
    if (n)
        std::memcpy(start, s, n * sizeof(T));
    end = start + n;
    *end = T();
}

// Builds a fresh buffer holding the conversion of n source units; the
// capacity is what the sizing asks for. The target pointers change only
// on success.
template <class From, class To>
void Convert(const From* src, unsigned int n, To*& start, To*& end, To*& capacityEnd,
             const char* encodingName) {
    if (!src || n == 0) {
        AllocateExact(0u, start, end, capacityEnd);
        return;
    }
    const unsigned int required = NumericCast<unsigned int>(
        RequiredUnits(src, src + n, encodingName, static_cast<To*>(nullptr)));
    // The converter's limit is buffer + required, one unit short of the allocation, so the
    // terminator has room even when the output is full.
    To* buffer = static_cast<To*>(DLLMalloc(BufferBytes<To>(required)));
    To* actualEnd;
    try {
        actualEnd = ConvertInto(src, src + n, encodingName, buffer, buffer + required);
    } catch (...) {
        // Nothing else owns the new buffer yet, so it must be freed before the exception goes on.
        DLLFree(buffer);
        throw;
    }
    *actualEnd = To();
    start = buffer;
    end = actualEnd;
    capacityEnd = buffer + required;
}

// The UTF-8 conversions walk their source once instead of sizing it first.
//
// Decoding: a character takes at least one byte, so a buffer of one unit per
// byte holds the decoding; once it is done the buffer shrinks in place to
// the exact length, the capacity counting first would have given.
// Utf8ToWideCounted reports malformed text exactly as that count would
// have, so the exceptions stay the same too. A text of more bytes than a
// WideString can hold characters is counted first, so that malformed text
// is still reported before the size.
void Convert(const unsigned char* src, unsigned int n, wchar_t*& start, wchar_t*& end,
             wchar_t*& capacityEnd, const char*) {
    // As a plain function this overload is preferred to the Convert template for UTF-8 sources, as
    // the encoder below is for UTF-8 targets. Appending does not come here: ConvertAndConcatenate
    // sizes its text first.
    if (!src || n == 0) {
        AllocateExact(0u, start, end, capacityEnd);
        return;
    }
    // For the bytes C3 A9 21 room is 3, so four units are allocated; decoding gives 2 characters
    // and the buffer shrinks to three units, capacity 2.
    unsigned long room = n;
    if (room > kMaxWideLength)
        room = GetUtf8StringLength(src, src + n);
    wchar_t* buffer =
        static_cast<wchar_t*>(DLLMalloc(BufferBytes<wchar_t>(NumericCast<unsigned int>(room))));
    unsigned int length;
    try {
        length = static_cast<unsigned int>(Utf8ToWideCounted(src, src + n, buffer, buffer + room));
        // If DLLRealloc throws, buffer still names the old block, which stays valid, so the
        // handler frees the right one.
        if (length < room)
            buffer = static_cast<wchar_t*>(DLLRealloc(buffer, BufferBytes<wchar_t>(length)));
    } catch (...) {
        DLLFree(buffer);
        throw;
    }
    buffer[length] = 0;
    start = buffer;
    end = buffer + length;
    capacityEnd = buffer + length;
}

// Encoding: the buffer starts with the room InitialUtf8Room estimates;
// what did not fit is sized and the buffer grows to the exact size, and a
// buffer left with room to spare shrinks in place to it.
void Convert(const wchar_t* src, unsigned int n, unsigned char*& start, unsigned char*& end,
             unsigned char*& capacityEnd, const char*) {
    if (!src || n == 0) {
        AllocateExact(0u, start, end, capacityEnd);
        return;
    }
    // Say the estimate is 10 bytes, 8 get written and the rest needs 6: total is 14, the buffer
    // grows to 14 plus the terminator, and encoding resumes at buffer + 8. If the whole text takes
    // 8 bytes, total is 8 and the buffer shrinks.
    const unsigned long room = InitialUtf8Room(src, src + n);
    unsigned int capacity = NumericCast<unsigned int>(room);
    unsigned char* buffer =
        static_cast<unsigned char*>(DLLMalloc(BufferBytes<unsigned char>(capacity)));
    const wchar_t* cursor = src;
    // cursor is advanced past the characters that fitted, so cursor < src + n below means that
    // some text is left.
    unsigned long written = WideToUtf8NoOverflow(cursor, src + n, buffer, buffer + capacity);
    try {
        const unsigned long total =
            cursor < src + n ? written + GetUtf8EncodingBytes(cursor, src + n) : written;
        if (total != capacity) {
            capacity = NumericCast<unsigned int>(total);
            buffer = static_cast<unsigned char*>(
                DLLRealloc(buffer, BufferBytes<unsigned char>(capacity)));
        }
        if (cursor < src + n)
            written += WideToUtf8(cursor, src + n, buffer + written, buffer + capacity);
    } catch (...) {
        DLLFree(buffer);
        throw;
    }
    buffer[written] = 0;
    start = buffer;
    end = buffer + written;
    capacityEnd = buffer + capacity;
}

// The growth rule: capacity 2N when that is possible, else exactly N.
template <class T>
void Grow(SafeInteger<unsigned int> required, T*& start, T*& end, T*& capacityEnd) {
    // A need of 8 units gives capacity 16, so a run of short appends reallocates rarely. The bound
    // on n keeps 2n within an unsigned int capacity, and the byte count is worked out in unsigned
    // long so that it cannot wrap before the comparison.
    const unsigned int n = required.get();
    const unsigned long length = static_cast<unsigned long>(end - start);
    const unsigned long doubledBytes = (2ul * n + 1ul) * sizeof(T);
    if (n < 0x80000000u && doubledBytes <= kMaxUnsigned) {
        // The NoThrow form leaves the old block valid when it fails, so the exact size can still
        // be tried; a failure there does throw.
        if (void* p = DLLReallocNoThrow(start, doubledBytes)) {
            start = static_cast<T*>(p);
            end = start + length;
            capacityEnd = start + 2ul * n;
            return;
        }
    }
    void* p = DLLRealloc(start, BufferBytes<T>(n));
    start = static_cast<T*>(p);
    end = start + length;
    capacityEnd = start + n;
}

// Converts n source units onto the end of an existing buffer. When the
// converter throws the text stays as it was (the capacity may have grown).
template <class From, class To>
void ConvertAndConcatenate(const From* src, unsigned int n, To*& start, To*& end, To*& capacityEnd,
                           const char* encodingName) {
    if (!src || n == 0)
        return;
    const unsigned int required = NumericCast<unsigned int>(
        RequiredUnits(src, src + n, encodingName, static_cast<To*>(nullptr)));
    if (static_cast<unsigned long>(capacityEnd - end) < required) {
        // The total goes through SafeInteger, so a length beyond 32 bits throws before the string
        // is changed.
        const unsigned int length = NumericCast<unsigned int>(end - start);
        Grow(SafeInteger<unsigned int>(length) + required, start, end, capacityEnd);
    }
    try {
        // end moves when the converter returns, so in the handler it still marks the old text. The
        // terminator is rewritten because the converter may already have overwritten it.
        end = ConvertInto(src, src + n, encodingName, end, end + required);
    } catch (...) {
        *end = To();
        throw;
    }
    *end = To();
}

// Comparison back ends by unit type. The UTF-8 comparisons must not throw:
// when a text is not valid UTF-8 (or the comparison fails for any other
// reason) they order the two ranges byte by byte, as unsigned bytes, with
// ASCII letters folded for the case-insensitive form; a range that is a
// prefix of the other orders first.
int CaseCompare(const wchar_t* a, const wchar_t* aEnd, const wchar_t* b, const wchar_t* bEnd) {
    // The overloads let the templated methods use one name for all unit types. The range forms
    // pass on both ends; the two-pointer forms have only the terminators to tell them where text
    // stops.
    return osdep::StringCaseCompare(a, aEnd, b, bEnd);
}
int CaseCompare(const char* a, const char* aEnd, const char* b, const char* bEnd) {
    return osdep::StringCaseCompare(a, aEnd, b, bEnd);
}
int CaseCompare(const wchar_t* a, const wchar_t* b) { return osdep::StringCaseCompare(a, b); }
int CaseCompare(const char* a, const char* b) { return osdep::StringCaseCompare(a, b); }
int ExactCompare(const wchar_t* a, const wchar_t* aEnd, const wchar_t* b, const wchar_t* bEnd) {
    return osdep::StringExactCompare(a, aEnd, b, bEnd);
}
int ExactCompare(const char* a, const char* aEnd, const char* b, const char* bEnd) {
    return osdep::StringExactCompare(a, aEnd, b, bEnd);
}
int ExactCompare(const wchar_t* a, const wchar_t* b) { return osdep::StringExactCompare(a, b); }
int ExactCompare(const char* a, const char* b) { return osdep::StringExactCompare(a, b); }

// Folds to upper case: 'b' is 98, less 97 plus 65 gives 66, 'B'. Other bytes, including parts of
// multi-byte sequences, come back unchanged.
unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

int ByteFallbackCompare(const unsigned char* a, const unsigned char* aEnd, const unsigned char* b,
                        const unsigned char* bEnd, bool fold) {
    // Folding changes order as well as equality: "ab" against "aC" gives 98 - 67 = 31 unfolded but
    // 66 - 67 = -1 folded. The result is a byte difference, so its sign is what counts.
    for (; a < aEnd && b < bEnd; ++a, ++b) {
        const int x = fold ? FoldAscii(*a) : *a;
        const int y = fold ? FoldAscii(*b) : *b;
        if (x != y)
            return x - y;
    }
    if (a < aEnd)
        return 1;
    return b < bEnd ? -1 : 0;
}

const unsigned char* Utf8End(const unsigned char* s) { return s ? s + UnitLength(s) : s; }

int Utf8Compare(const unsigned char* a, const unsigned char* aEnd, const unsigned char* b,
                const unsigned char* bEnd, bool caseInsensitive) {
    // An exception caused by either text sends the whole comparison to byte order, starting again
    // at the first byte.
    try {
        return caseInsensitive ? osdep::Utf8StringCaseInsensitiveCompare(a, aEnd, b, bEnd)
                               : osdep::Utf8StringExactCompare(a, aEnd, b, bEnd);
    } catch (const std::exception&) {
        return ByteFallbackCompare(a, aEnd, b, bEnd, caseInsensitive);
    }
}
int CaseCompare(const unsigned char* a, const unsigned char* aEnd, const unsigned char* b,
                const unsigned char* bEnd) {
    return Utf8Compare(a, aEnd, b, bEnd, true);
}
int CaseCompare(const unsigned char* a, const unsigned char* b) {
    // A null pointer gets a null end from Utf8End and so compares as an empty range.
    return Utf8Compare(a, Utf8End(a), b, Utf8End(b), true);
}
int ExactCompare(const unsigned char* a, const unsigned char* aEnd, const unsigned char* b,
                 const unsigned char* bEnd) {
    return Utf8Compare(a, aEnd, b, bEnd, false);
}
int ExactCompare(const unsigned char* a, const unsigned char* b) {
    return Utf8Compare(a, Utf8End(a), b, Utf8End(b), false);
}

// Writes the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void WriteCount(unsigned char* p, unsigned int count) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(count >> (8 * i));
}

// Undoes WriteCount by starting from the highest byte, p[3]; reading byte by byte means p needs no
// alignment.
unsigned int ReadCount(const unsigned char* p) {
    unsigned int count = 0;
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | p[i];
    return count;
}

// The first index >= pos of [start, start + length) whose unit matches.
template <class T, class Match>
unsigned int ScanForward(const T* start, unsigned int length, unsigned int pos, Match matches) {
    // A pos at or past length reads nothing and gives the no-match value, so callers need no check
    // of their own.
    for (unsigned int i = pos; i < length; ++i)
        if (matches(start[i]))
            return i;
    return kMaxUnsigned;
}

// The last index <= min(pos, count - 1) that matches; none when count is 0.
template <class Match>
unsigned int ScanBackward(unsigned int count, unsigned int pos, Match matches) {
    if (count == 0)
        return kMaxUnsigned;
    // With count 5 and pos npos the scan starts at index 4. The predicate gets an index rather
    // than a unit, so that rfind can compare a whole substring there. An unsigned index is never
    // below 0, so the test for 0 must end the loop before the decrement wraps.
    for (unsigned int i = Min(pos, count - 1);; --i) {
        if (matches(i))
            return i;
        if (i == 0)
            return kMaxUnsigned;
    }
}

[[noreturn]] void ThrowBufferOverflow() { ThrowException(exception::BufferOverflow(), nullptr, 0); }

[[noreturn]] void ThrowTruncatedRecord() {
    ThrowException(exception::DeserializationError(), nullptr, 0);
}

} // namespace

// --- construction -------------------------------------------------------

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase()
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    AllocateExact(0u, mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const CharT* s)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    InitUnits(s, CheckedLength(s), mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const CharT* first, const CharT* last)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // A null first makes an empty string and last is not read. A last before first gives a
    // negative distance, which NumericCast rejects with OutOfRange.
    InitUnits(first, first ? NumericCast<unsigned int>(last - first) : 0u, mStart, mEnd,
              mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const CharT* s, unsigned int n)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    InitUnits(s, n, mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(unsigned int n, CharT c)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    AllocateExact(n, mStart, mEnd, mCapacityEnd);
    for (unsigned int i = 0; i < n; ++i)
        mStart[i] = c;
    mEnd = mStart + n;
    *mEnd = CharT();
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const StringBase& other)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // The copy gets capacity for the text alone, whatever spare room other has. If freeString has
    // emptied other, its mStart is null and the copy is an empty string.
    InitUnits(other.mStart, other.length(), mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const StringBase& s, unsigned int pos, unsigned int n)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // Tested first because s.length() - pos would wrap for a larger pos. With length 10, pos 7 and
    // n 5, Min(3, 5) takes 3 units; pos 10 gives an empty string.
    if (pos > s.length())
        ThrowOffsetError(kSubstringOffsetLine);
    InitUnits(s.mStart + pos, Min(s.length() - pos, n), mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const StringBase& a, const StringBase& b)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // The checked sum throws OutOfRange before the allocation. One buffer of the exact size saves
    // the reallocation that copying a and then appending b could need.
    const unsigned int total = (SafeInteger<unsigned int>(a.length()) + b.length()).get();
    AllocateExact(total, mStart, mEnd, mCapacityEnd);
    std::memcpy(mStart, a.mStart, a.length() * sizeof(CharT));
    std::memcpy(mStart + a.length(), b.mStart, b.length() * sizeof(CharT));
    mEnd = mStart + total;
    *mEnd = CharT();
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const OtherT* s)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    Convert(s, CheckedLength(s), mStart, mEnd, mCapacityEnd, EncodingName<TagT>());
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const OtherT* first, const OtherT* last)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    Convert(first, first ? NumericCast<unsigned int>(last - first) : 0u, mStart, mEnd, mCapacityEnd,
            EncodingName<TagT>());
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const OtherT* s, unsigned int n)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    Convert(s, n, mStart, mEnd, mCapacityEnd, EncodingName<TagT>());
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>::StringBase(const OtherString& s)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // The length comes from s, so zeros inside the text reach the converter instead of ending it.
    Convert(s.c_str(), s.length(), mStart, mEnd, mCapacityEnd, EncodingName<TagT>());
}

template <class CharT, class OtherT, class TagT>
template <class C2, class O2, class T2>
StringBase<CharT, OtherT, TagT>::StringBase(const void*, const StringBase<C2, O2, T2>& s)
    : mStart(nullptr), mEnd(nullptr), mCapacityEnd(nullptr) {
    // The choice has to be made at compile time: no conversion back end goes from char to unsigned
    // char, so the other branch would not compile for that pair.
    if constexpr (std::is_same<CharT, unsigned char>::value && std::is_same<C2, char>::value) {
        // ASCII is UTF-8 already: the bytes are taken unchecked.
        InitUnits(reinterpret_cast<const unsigned char*>(s.c_str()), s.length(), mStart, mEnd,
                  mCapacityEnd);
    } else {
        // Either side's tag can ask for US-ASCII, so it is used even when the other side's tag is
        // wchar_t.
        const bool ascii = std::is_same<TagT, char>::value || std::is_same<T2, char>::value;
        Convert(s.c_str(), s.length(), mStart, mEnd, mCapacityEnd, ascii ? "US-ASCII" : "");
    }
}

template <class CharT, class OtherT, class TagT> StringBase<CharT, OtherT, TagT>::~StringBase() {
    DLLFree(mStart);
}

// --- buffer management ----------------------------------------------------

template <class CharT, class OtherT, class TagT>
bool StringBase<CharT, OtherT, TagT>::ownsUnits(const CharT* s) const {
    // mCapacityEnd is included because it is the terminator's unit, still part of the allocation.
    // The test of mStart keeps a string without a buffer from claiming a pointer.
    return s && mStart && s >= mStart && s <= mCapacityEnd;
}

// The fit rule: keep the buffer while L <= capacity <= 2L, else make it
// exactly L. The text is cut at L when it was longer. A shrinking
// reallocation that fails keeps the larger buffer, so a shrink never fails.
template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::fitBuffer(unsigned int newLength) {
    const unsigned int capacity = this->capacity();
    // Capacity 10 is kept for lengths 5 to 10. Length 4 gives 10 > 8 and shrinks to 4; length 11
    // grows to 11. For length 0 just capacity 0 is kept.
    if (newLength <= capacity && capacity <= 2ul * newLength)
        return;
    const unsigned int bytes = BufferBytes<CharT>(newLength);
    // Growing must succeed or throw, since the caller is about to fill the new room.
    void* p = newLength > capacity ? DLLRealloc(mStart, bytes) : DLLReallocNoThrow(mStart, bytes);
    // Neither early return moves mEnd, so callers set it themselves afterwards.
    if (!p)
        return;
    const unsigned int kept = Min(length(), newLength);
    mStart = static_cast<CharT*>(p);
    mEnd = mStart + kept;
    mCapacityEnd = mStart + newLength;
    *mEnd = CharT();
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::ensureSpare(unsigned int n) {
    // Capacity 6 holding 5 units has one spare: n 1 returns here, while n 3 asks Grow for 8 units.
    if (static_cast<unsigned long>(mCapacityEnd - mEnd) >= n)
        return;
    const unsigned int length = NumericCast<unsigned int>(mEnd - mStart);
    Grow(SafeInteger<unsigned int>(length) + n, mStart, mEnd, mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::assignUnits(const CharT* s, unsigned int n) {
    if (!s)
        n = 0;
    // fitBuffer could cut or move a source inside this buffer, so it is copied first. The copy has
    // its own buffer, so the recursive call does not come here again.
    if (n && ownsUnits(s)) {
        const StringBase copy(s, n);
        assignUnits(copy.mStart, n);
        return;
    }
    fitBuffer(n);
    if (n)
        std::memcpy(mStart, s, n * sizeof(CharT));
    mEnd = mStart + n;
    *mEnd = CharT();
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::assignConverted(const OtherT* s, unsigned int n) {
    CharT* start;
    CharT* end;
    CharT* capacityEnd;
    // The new buffer is complete before the old one is freed, so a throwing conversion leaves this
    // string as it was. Spare capacity of the old buffer is not carried over.
    Convert(s, n, start, end, capacityEnd, EncodingName<TagT>());
    DLLFree(mStart);
    mStart = start;
    mEnd = end;
    mCapacityEnd = capacityEnd;
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::appendUnits(const CharT* s, unsigned int n) {
    if (!s || n == 0)
        return;
    // With enough spare room the buffer stays put and the source can be read where it lies, so a
    // copy is needed just for growth.
    if (ownsUnits(s) && static_cast<unsigned long>(mCapacityEnd - mEnd) < n) {
        // Growing may move the buffer the source lies in.
        const StringBase copy(s, n);
        appendUnits(copy.mStart, n);
        return;
    }
    ensureSpare(n);
    // memmove, because a source within this buffer may reach past mEnd into the units being
    // written.
    std::memmove(mEnd, s, n * sizeof(CharT));
    mEnd += n;
    *mEnd = CharT();
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::appendConverted(const OtherT* s, unsigned int n) {
    ConvertAndConcatenate(s, n, mStart, mEnd, mCapacityEnd, EncodingName<TagT>());
}

// --- assignment -------------------------------------------------------------

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::operator=(const StringBase& other) {
    // Equal mStart means self-assignment, which has nothing to do. Otherwise this buffer is reused
    // when other's length satisfies the fit rule.
    if (other.mStart != mStart)
        assignUnits(other.mStart, other.length());
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator=(const CharT* s) {
    if (s != mStart)
        assignUnits(s, CheckedLength(s));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::assign(const CharT* s,
                                                                         unsigned int n) {
    if (s != mStart)
        assignUnits(s, n);
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator=(const OtherT* s) {
    // A null s gives an empty string, since its length counts as 0.
    assignConverted(s, CheckedLength(s));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::assign(const OtherT* s,
                                                                         unsigned int n) {
    assignConverted(s, n);
    return *this;
}

// --- appending --------------------------------------------------------------

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::append(const StringBase& s, unsigned int pos, unsigned int n) {
    // s may be this string: appendUnits copies the source when growing would move it.
    if (pos > s.length())
        ThrowOffsetError(kSubstringOffsetLine);
    appendUnits(s.mStart + pos, Min(s.length() - pos, n));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const StringBase& s) {
    return append(s, 0, npos);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const CharT* s) {
    // Appending null changes nothing, whereas assigning null empties the string.
    if (s)
        appendUnits(s, CheckedLength(s));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const CharT* s,
                                                                         unsigned int n) {
    appendUnits(s, n);
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(unsigned int n, CharT c) {
    // Room is made once for all n units, so the loop can write without checks.
    ensureSpare(n);
    for (unsigned int i = 0; i < n; ++i)
        mEnd[i] = c;
    mEnd += n;
    *mEnd = CharT();
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::append(const OtherString& s, unsigned int pos, unsigned int n) {
    if (pos > s.length())
        ThrowOffsetError(kSubstringOffsetLine);
    // pos and n count units of s before conversion; the number appended can differ, as when one
    // wide character becomes several UTF-8 bytes.
    appendConverted(s.c_str() + pos, Min(s.length() - pos, n));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const OtherString& s) {
    return append(s, 0, npos);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const OtherT* s) {
    if (s)
        appendConverted(s, CheckedLength(s));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::append(const OtherT* s,
                                                                         unsigned int n) {
    appendConverted(s, n);
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator+=(CharT c) {
    // Single appends stay cheap because Grow doubles: a full capacity of 3 becomes 8 for the
    // fourth unit, and the next four need no reallocation.
    return append(1, c);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator+=(const CharT* s) {
    return append(s);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator+=(const OtherT* s) {
    return append(s);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator+=(const StringBase& s) {
    return append(s);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::operator+=(const OtherString& s) {
    return append(s);
}

// --- concatenation ----------------------------------------------------------

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>
StringBase<CharT, OtherT, TagT>::operator+(const StringBase& b) const {
    // The two-string constructor makes one exact allocation. The overloads below copy and then
    // append, which may reallocate and leave spare capacity.
    return StringBase(*this, b);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT> StringBase<CharT, OtherT, TagT>::operator+(const CharT* s) const {
    StringBase result(*this);
    result.append(s);
    return result;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT> StringBase<CharT, OtherT, TagT>::operator+(CharT c) const {
    StringBase result(*this);
    result.append(1, c);
    return result;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>
StringBase<CharT, OtherT, TagT>::operator+(const OtherString& s) const {
    StringBase result(*this);
    result.append(s);
    return result;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT> StringBase<CharT, OtherT, TagT>::operator+(const OtherT* s) const {
    StringBase result(*this);
    result.append(s);
    return result;
}

// --- housekeeping -----------------------------------------------------------

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::swap(StringBase& other) {
    // Exchanges ownership without copying text, so pointers into either buffer stay valid but now
    // belong to the other string.
    std::swap(mStart, other.mStart);
    std::swap(mEnd, other.mEnd);
    std::swap(mCapacityEnd, other.mCapacityEnd);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::freeString() {
    // Unlike clear, this leaves no buffer and no terminator. The pointers are nulled so that the
    // destructor does not free the block twice.
    DLLFree(mStart);
    mStart = mEnd = mCapacityEnd = nullptr;
}

// --- comparison -------------------------------------------------------------

template <class CharT, class OtherT, class TagT>
int StringBase<CharT, OtherT, TagT>::compare(const StringBase& s) const {
    // Despite the plain name this is the case-insensitive comparison; exactCompare takes the other
    // back end. Both ends are passed here, while the CharT pointer overload relies on terminators.
    return CaseCompare(mStart, mEnd, s.mStart, s.mEnd);
}

template <class CharT, class OtherT, class TagT>
int StringBase<CharT, OtherT, TagT>::compare(const CharT* s) const {
    return CaseCompare(mStart, s);
}

template <class CharT, class OtherT, class TagT>
int StringBase<CharT, OtherT, TagT>::compare(unsigned int pos, unsigned int n, const CharT* s,
                                             unsigned int slen) const {
    // The substring constructor throws for a pos past the end. An slen of npos means that s runs
    // to its terminator; another slen is taken as the count and may cover zeros.
    const StringBase part(*this, pos, n);
    const StringBase other = slen == npos ? StringBase(s) : StringBase(s, slen);
    return part.compare(other);
}

template <class CharT, class OtherT, class TagT>
int StringBase<CharT, OtherT, TagT>::exactCompare(const StringBase& s) const {
    return ExactCompare(mStart, mEnd, s.mStart, s.mEnd);
}

template <class CharT, class OtherT, class TagT>
int StringBase<CharT, OtherT, TagT>::exactCompare(const CharT* s) const {
    return ExactCompare(mStart, s);
}

// --- search -----------------------------------------------------------------

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find(CharT c, unsigned int pos) const {
    return ScanForward(mStart, length(), pos, [c](CharT unit) { return unit == c; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find(const StringBase& s, unsigned int pos) const {
    const unsigned int len = length();
    const unsigned int slen = s.length();
    // This test comes first, so an empty s is found at a pos below the length but not at the
    // length itself.
    if (pos >= len)
        return npos;
    if (slen == 0)
        return pos;
    // i is unsigned long so that i + slen cannot wrap. Searching "abcabc" for "ca" has len 6 and
    // slen 2, so starts 0 to 4 are allowed and the match is at 2. Testing the first unit saves a
    // memcmp call where it differs.
    for (unsigned long i = pos; i + slen <= len; ++i)
        if (mStart[i] == s.mStart[0] &&
            std::memcmp(mStart + i + 1, s.mStart + 1, (slen - 1) * sizeof(CharT)) == 0)
            return static_cast<unsigned int>(i);
    return npos;
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::rfind(CharT c, unsigned int pos) const {
    return ScanBackward(length(), pos, [this, c](unsigned int i) { return mStart[i] == c; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::rfind(const StringBase& s, unsigned int pos) const {
    const unsigned int slen = s.length();
    // Without this test length() - slen would wrap. An empty s matches at Min(pos, length), so
    // here the length itself is a possible answer, which find does not give.
    if (slen > length())
        return npos;
    // Start positions 0 .. length - slen, as if searching a string that long.
    return ScanBackward(length() - slen + 1, pos, [this, &s, slen](unsigned int i) {
        // For "bc" in "abcabc" the starts are 0 to 4; from npos the scan begins at 4 and matches
        // at once.
        return std::memcmp(mStart + i, s.mStart, slen * sizeof(CharT)) == 0;
    });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_first_of(const StringBase& set,
                                                            unsigned int pos) const {
    // Each unit is looked up in set by a linear search, so the cost grows with both lengths. An
    // empty set matches nothing.
    return ScanForward(mStart, length(), pos,
                       [&set](CharT unit) { return set.find(unit, 0) != npos; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_first_not_of(const StringBase& set,
                                                                unsigned int pos) const {
    // With an empty set every unit qualifies, so the result is pos when pos lies inside the
    // string.
    return ScanForward(mStart, length(), pos,
                       [&set](CharT unit) { return set.find(unit, 0) == npos; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_last_of(const StringBase& set,
                                                           unsigned int pos) const {
    return ScanBackward(length(), pos,
                        [this, &set](unsigned int i) { return set.find(mStart[i], 0) != npos; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_last_of(CharT c, unsigned int pos) const {
    // Builds a set of one unit, which lives until the call returns.
    return find_last_of(StringBase(1, c), pos);
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_last_not_of(const StringBase& set,
                                                               unsigned int pos) const {
    return ScanBackward(length(), pos,
                        [this, &set](unsigned int i) { return set.find(mStart[i], 0) == npos; });
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::find_last_not_of(CharT c, unsigned int pos) const {
    // For "a,,," and c ',' the scan back from npos gives 0, the last unit that differs from c.
    return find_last_not_of(StringBase(1, c), pos);
}

template <class CharT, class OtherT, class TagT>
bool StringBase<CharT, OtherT, TagT>::hasEmbeddedNull() const {
    // The search ends at length(), so the terminator is not counted.
    return find(CharT(), 0) != npos;
}

// --- cutting and editing ----------------------------------------------------

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT> StringBase<CharT, OtherT, TagT>::substr(unsigned int pos,
                                                                        unsigned int n) const {
    const unsigned int len = length();
    if (pos > len)
        ThrowOffsetError(kSubstringOffsetLine);
    // With length 10 and pos 7, n 2 takes 2 units and n 5 takes the remaining 3. npos is tested
    // first because adding it to a nonzero pos would overflow; another n whose sum with pos passes
    // 32 bits throws OutOfRange.
    unsigned int count = len - pos;
    if (n != npos && (SafeInteger<unsigned int>(pos) + n).get() <= len)
        count = n;
    return StringBase(mStart + pos, count);
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::copy(CharT* dest, unsigned int n,
                                                   unsigned int pos) const {
    if (pos > length())
        ThrowOffsetError(kCopyOffsetLine);
    // No terminator is written to dest; the caller gets the count instead.
    const unsigned int count = Min(length() - pos, n);
    if (count)
        std::memmove(dest, mStart + pos, count * sizeof(CharT));
    return count;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::erase(unsigned int pos, unsigned int n, BufferStrategy strategy) {
    const unsigned int len = length();
    if (pos > len)
        ThrowOffsetError(kEraseOffsetLine);
    // "abcdef" with pos 1 and n 2 gives count 2 and newLength 4; "def" and its terminator move
    // from index 3 to 1.
    const unsigned int count = Min(len - pos, n);
    const unsigned int newLength = len - count;
    // The tail moves down together with its terminator.
    std::memmove(mStart + pos, mStart + pos + count,
                 (static_cast<unsigned long>(len - pos - count) + 1) * sizeof(CharT));
    // Trimming must follow the move, or fitBuffer would cut the tail off. mEnd is still the old
    // end here, which fitBuffer clips to newLength when it reallocates.
    if (strategy == trimBuffer)
        fitBuffer(newLength);
    // Needed after trimming too, because fitBuffer may have kept the buffer and left mEnd alone.
    mEnd = mStart + newLength;
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>& StringBase<CharT, OtherT, TagT>::erase(unsigned int pos,
                                                                        unsigned int n) {
    return erase(pos, n, trimBuffer);
}

template <class CharT, class OtherT, class TagT>
CharT* StringBase<CharT, OtherT, TagT>::erase(CharT* first, CharT* last, BufferStrategy strategy) {
    // The pointers become offsets first, since trimming may move the buffer and leave them
    // dangling; the result is computed from the new mStart. A first before mStart or a last before
    // first throws OutOfRange.
    const unsigned int pos = NumericCast<unsigned int>(first - mStart);
    const unsigned int count = NumericCast<unsigned int>(last - first);
    erase(pos, count, strategy);
    return mStart + pos;
}

template <class CharT, class OtherT, class TagT>
CharT* StringBase<CharT, OtherT, TagT>::erase(CharT* first, CharT* last) {
    return erase(first, last, trimBuffer);
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::replace(unsigned int pos, unsigned int n, const StringBase& s,
                                         unsigned int spos, unsigned int slen) {
    // The steps below move this string's units and would change s under way, so self-replacement
    // works from a copy.
    if (&s == this) {
        const StringBase copy(s);
        return replace(pos, n, copy, spos, slen);
    }
    const unsigned int len = length();
    if (pos > len || spos > s.length())
        ThrowOffsetError(kReplaceOffsetLine);
    // Putting "WXYZ" into "abcdef" at pos 1 with n 2: removed 2, inserted 4, resulting 8, and
    // tailUnits 4 for "def" and its terminator, which move from index 3 to 5.
    const unsigned int removed = Min(len - pos, n);
    const unsigned int inserted = Min(s.length() - spos, slen);
    // Worked out in unsigned long so that a sum beyond 32 bits is caught below instead of
    // wrapping.
    const unsigned long resulting = static_cast<unsigned long>(len) - removed + inserted;
    // 0xFFFFFFFF itself is refused too, since it is the no-match value and leaves no room to count
    // the terminator.
    if (resulting >= kMaxUnsigned)
        ThrowException(exception::BoundExceeded2("Resulting string too large"), kUnit,
                       kReplaceBoundLine);
    const unsigned int newLength = static_cast<unsigned int>(resulting);
    const unsigned long tailUnits = static_cast<unsigned long>(len - pos - removed) + 1;
    if (inserted > removed) {
        // The room must exist before the tail moves up. The old text survives whole, because
        // newLength exceeds len.
        fitBuffer(newLength);
        std::memmove(mStart + pos + inserted, mStart + pos + removed, tailUnits * sizeof(CharT));
        mEnd = mStart + newLength;
    } else if (inserted < removed) {
        // Shrinking goes the other way round: the tail moves down first, or fitBuffer would cut it
        // off.
        std::memmove(mStart + pos + inserted, mStart + pos + removed, tailUnits * sizeof(CharT));
        fitBuffer(newLength);
        mEnd = mStart + newLength;
    }
    // Equal counts skip both branches and overwrite in place. Otherwise the gap has its final
    // place and size by now.
    if (inserted)
        std::memcpy(mStart + pos, s.mStart + spos, inserted * sizeof(CharT));
    return *this;
}

template <class CharT, class OtherT, class TagT>
StringBase<CharT, OtherT, TagT>&
StringBase<CharT, OtherT, TagT>::replace(unsigned int pos, unsigned int n, const StringBase& s) {
    return replace(pos, n, s, 0, npos);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::resize(unsigned int n, CharT c, BufferStrategy strategy) {
    // strategy affects cutting alone. Lengthening goes through append, whose growth rule may leave
    // more capacity than n.
    const unsigned int len = length();
    if (len > n)
        erase(n, npos, strategy);
    else if (len < n)
        append(n - len, c);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::resize(unsigned int n, CharT c) {
    resize(n, c, trimBuffer);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::reserve(unsigned int n) {
    // A smaller request does not shrink the buffer, and a larger one gets exactly n, without
    // doubling.
    if (capacity() >= n)
        return;
    const unsigned int len = length();
    // Reallocation carries the terminator along with the text. If it throws, the pointers still
    // describe the old buffer.
    mStart = static_cast<CharT*>(DLLRealloc(mStart, BufferBytes<CharT>(n)));
    mEnd = mStart + len;
    mCapacityEnd = mStart + n;
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::clear(BufferStrategy strategy) {
    // With trimBuffer the capacity normally drops to 0, as the fit rule demands for length 0;
    // otherwise the buffer is kept for reuse.
    erase(0, npos, strategy);
}

template <class CharT, class OtherT, class TagT> void StringBase<CharT, OtherT, TagT>::clear() {
    erase(0, npos, trimBuffer);
}

// --- serialization ----------------------------------------------------------
//
// Records: a 4-byte little-endian count, then the payload. Wide strings
// write their text as UTF-8 (count = bytes), UTF-8 strings their bytes, the
// narrow strings their bytes plus a zero byte (count = length + 1).

// The reported record size, and in exactSize the true one in 64 bits; the
// two differ only for a text whose record cannot be written at all.
template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::rawSerializationSize(unsigned long& exactSize) const {
    if constexpr (std::is_same<CharT, wchar_t>::value) {
        // Under this limit the largest reported size is 4 + 0xFFFFFFFB = 0xFFFFFFFF, which just
        // fits an unsigned int, while exactSize may go beyond it.
        const unsigned long payload =
            GetUtf8EncodingBytesWithBufferLimit(mStart, mEnd, kWidePayloadLimit);
        exactSize = 4 + payload;
        // Only a payload near the limit can have had characters left out.
        if (payload + kMaxUtf8Sequence > kWidePayloadLimit)
            exactSize = 4 + GetUtf8EncodingBytes(mStart, mEnd);
        return static_cast<unsigned int>(4 + payload);
    } else {
        // For length 3 a narrow record takes 3 + 4 + 1 = 8 bytes and a UTF-8 one 7. A size past 32
        // bits is reported as 0xFFFFFFFF, and its difference from exactSize makes serialize
        // refuse.
        const unsigned long terminator = std::is_same<CharT, char>::value ? 1 : 0;
        exactSize = static_cast<unsigned long>(length()) + 4 + terminator;
        return exactSize > kMaxUnsigned ? kMaxUnsigned : static_cast<unsigned int>(exactSize);
    }
}

template <class CharT, class OtherT, class TagT>
unsigned int StringBase<CharT, OtherT, TagT>::serializationSize() const {
    unsigned long exactSize;
    return rawSerializationSize(exactSize);
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::serialize(unsigned char*& cursor,
                                                const unsigned char* limit) const {
    unsigned long exactSize;
    const unsigned int size = rawSerializationSize(exactSize);
    // A record whose true size does not fit in its 32-bit count cannot be
    // written faithfully; it is refused like a record that does not fit.
    if (exactSize != size || cursor > limit || limit - cursor < 4 ||
        static_cast<unsigned long>(limit - cursor) < size)
        ThrowBufferOverflow();
    unsigned char* payload = cursor + 4;
    if constexpr (std::is_same<CharT, wchar_t>::value) {
        if (size > 4)
            WideToUtf8(mStart, mEnd, payload, cursor + size);
    } else {
        std::memcpy(payload, mStart, length());
        if (std::is_same<CharT, char>::value)
            payload[length()] = 0;
    }
    // Count and cursor are updated after the payload, so an encoder that throws leaves cursor at
    // the start of the record.
    WriteCount(cursor, size - 4);
    cursor += size;
}

template <class CharT, class OtherT, class TagT>
void StringBase<CharT, OtherT, TagT>::deserialize(const unsigned char*& cursor,
                                                  const unsigned char* limit) {
    // Both size tests come before the string or cursor changes, so a truncated record leaves them
    // as they were.
    if (cursor > limit || limit - cursor < 4)
        ThrowTruncatedRecord();
    const unsigned int count = ReadCount(cursor);
    const unsigned char* payload = cursor + 4;
    // At least 4 bytes are known to remain, so limit - payload is not negative and the cast keeps
    // its value.
    if (static_cast<unsigned long>(limit - payload) < count)
        ThrowTruncatedRecord();
    if constexpr (std::is_same<CharT, wchar_t>::value) {
        if (count == 0) {
            fitBuffer(0);
            mEnd = mStart;
            *mEnd = CharT();
        } else {
            // Counting comes before fitBuffer, both to size the buffer and so that malformed text
            // throws while the old text is still whole.
            const unsigned int n =
                NumericCast<unsigned int>(GetUtf8StringLength(payload, payload + count));
            fitBuffer(n);
            mEnd = mStart + Utf8ToWide(payload, payload + count, mStart, mStart + n);
            *mEnd = CharT();
        }
    } else if constexpr (std::is_same<CharT, unsigned char>::value) {
        // The bytes are stored undecoded, so Utf8Compare can meet text that is not valid UTF-8 and
        // needs its byte fallback.
        fitBuffer(count);
        std::memcpy(mStart, payload, count);
        mEnd = mStart + count;
        *mEnd = CharT();
    } else {
        // A narrow count includes the zero byte, so even an empty string has count 1. Count 0 is
        // tested first because count - 1 would wrap.
        if (count == 0 || payload[count - 1] != 0)
            ThrowException(exception::DeserializationError(), kUnit, kNarrowRecordLine);
        fitBuffer(count - 1);
        // Copies the zero byte as well, so the terminator arrives with the payload.
        std::memcpy(mStart, payload, count);
        mEnd = mStart + (count - 1);
    }
    // The cursor moves last, to the next record; a throw above leaves it on this one.
    cursor = payload + count;
}

// --- instantiations ---------------------------------------------------------

template class StringBase<wchar_t, char, wchar_t>;
// The member definitions are in this source file, so a combination of types must be listed here to
// link. This one and the next differ in the tag alone, which makes the second convert with
// US-ASCII.
template class StringBase<char, wchar_t, wchar_t>;
template class StringBase<char, wchar_t, char>;
template class StringBase<unsigned char, wchar_t, wchar_t>;
// The partner types of AsciiString and Utf8String.
template class StringBase<wchar_t, char, char>;
template class StringBase<wchar_t, unsigned char, wchar_t>;

// Instantiating a class does not instantiate its member templates, so each pair that uses the
// cross-encoding constructor needs its own line here.
template WideString::StringBase(const void*, const AsciiString&);
template WideString::StringBase(const void*, const Utf8String&);
template AsciiString::StringBase(const void*, const WideString&);
template Utf8String::StringBase(const void*, const AsciiString&);
template Utf8String::StringBase(const void*, const WideString&);

} // namespace crux
} // namespace zv
