#include "crux/osdep/StringCompare.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "crux/Utf8ToWide.h"
#include "crux/exception/OutOfRange.h"

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kUnit[] = "zv/crux/osdep/StringCompare";
const int kLineLengthDifference = 40;

// A narrow unit as the case-ignoring comparisons read it: a signed byte,
// upper-cased when it is non-negative (toupper is undefined below that, and
// in the "C" locale leaves those bytes alone anyway).
int FoldNarrow(char c) {
    const int v = static_cast<signed char>(c);
    return v >= 0 ? std::toupper(v) : v;
}

wchar_t FoldWide(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

int CompareWideUnits(wchar_t x, wchar_t y) { return std::wcsncmp(&x, &y, 1); }

template <typename T> std::ptrdiff_t Length(const T* begin, const T* end) {
    return begin && end > begin ? end - begin : 0;
}

// What the range comparisons return when one range has run out.
int LengthDifference(std::ptrdiff_t aLeft, std::ptrdiff_t bLeft) {
    const std::ptrdiff_t difference = aLeft - bLeft;
    if (difference < INT_MIN || difference > INT_MAX)
        exception::ThrowException(exception::OutOfRange(), kUnit, kLineLengthDifference);
    return static_cast<int>(difference);
}

// Walks two ranges in step; unitOrder gives the order of two units.
template <typename T, typename UnitOrder>
int CompareRanges(const T* aBegin, const T* aEnd, const T* bBegin, const T* bEnd,
                  UnitOrder unitOrder) {
    const std::ptrdiff_t aLength = Length(aBegin, aEnd);
    const std::ptrdiff_t bLength = Length(bBegin, bEnd);
    const std::ptrdiff_t common = aLength < bLength ? aLength : bLength;
    for (std::ptrdiff_t i = 0; i < common; ++i) {
        const int order = unitOrder(aBegin[i], bBegin[i]);
        if (order != 0)
            return order;
    }
    return LengthDifference(aLength - common, bLength - common);
}

int CaseOrderNarrow(char x, char y) { return FoldNarrow(x) - FoldNarrow(y); }

int CaseOrderWide(wchar_t x, wchar_t y) { return CompareWideUnits(FoldWide(x), FoldWide(y)); }

int ExactOrderNarrow(char x, char y) {
    return static_cast<unsigned char>(x) - static_cast<unsigned char>(y);
}

const char* OrEmpty(const char* s) { return s ? s : ""; }

const wchar_t* OrEmpty(const wchar_t* s) { return s ? s : L""; }

const unsigned char* OrEmpty(const unsigned char* s) {
    return s ? s : reinterpret_cast<const unsigned char*>("");
}

const unsigned char* EndOf(const unsigned char* s) {
    return s + std::strlen(reinterpret_cast<const char*>(s));
}

} // namespace

int StringCaseCompare(const wchar_t* a, const wchar_t* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b) {
        const int order = CaseOrderWide(*a, *b);
        if (order != 0 || *a == 0 || *b == 0)
            return order;
    }
}

int StringCaseCompare(const char* a, const char* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b) {
        const int order = CaseOrderNarrow(*a, *b);
        if (order != 0 || *a == 0 || *b == 0)
            return order;
    }
}

int StringCaseCompare(const wchar_t* aBegin, const wchar_t* aEnd, const wchar_t* bBegin,
                      const wchar_t* bEnd) {
    return CompareRanges(aBegin, aEnd, bBegin, bEnd, CaseOrderWide);
}

int StringCaseCompare(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd) {
    return CompareRanges(aBegin, aEnd, bBegin, bEnd, CaseOrderNarrow);
}

int StringExactCompare(const wchar_t* a, const wchar_t* b) {
    return std::wcscmp(OrEmpty(a), OrEmpty(b));
}

int StringExactCompare(const char* a, const char* b) { return std::strcmp(OrEmpty(a), OrEmpty(b)); }

int StringExactCompare(const wchar_t* aBegin, const wchar_t* aEnd, const wchar_t* bBegin,
                       const wchar_t* bEnd) {
    return CompareRanges(aBegin, aEnd, bBegin, bEnd, CompareWideUnits);
}

int StringExactCompare(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd) {
    return CompareRanges(aBegin, aEnd, bBegin, bEnd, ExactOrderNarrow);
}

int Utf8StringCompareInternal(const unsigned char* aBegin, const unsigned char* aEnd,
                              const unsigned char* bBegin, const unsigned char* bEnd,
                              bool caseInsensitive, CharacterAttributes<wchar_t>* attributes) {
    if (caseInsensitive && !attributes) {
        CharacterAttributes<wchar_t> defaultAttributes;
        return Utf8StringCompareInternal(aBegin, aEnd, bBegin, bEnd, true, &defaultAttributes);
    }
    const unsigned char* a = aBegin;
    const unsigned char* b = bBegin;
    while (Length(a, aEnd) > 0 && Length(b, bEnd) > 0) {
        wchar_t ca;
        wchar_t cb;
        a = ConvertNextUtf8Character(a, aEnd, ca);
        b = ConvertNextUtf8Character(b, bEnd, cb);
        if (caseInsensitive) {
            ca = attributes->toUpper(ca);
            cb = attributes->toUpper(cb);
        }
        if (ca != cb)
            return CompareWideUnits(ca, cb);
    }
    return LengthDifference(Length(a, aEnd), Length(b, bEnd));
}

int Utf8StringExactCompare(const unsigned char* aBegin, const unsigned char* aEnd,
                           const unsigned char* bBegin, const unsigned char* bEnd) {
    return Utf8StringCompareInternal(aBegin, aEnd, bBegin, bEnd, false, nullptr);
}

int Utf8StringExactCompare(const unsigned char* a, const unsigned char* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    return Utf8StringExactCompare(a, EndOf(a), b, EndOf(b));
}

int Utf8StringCaseInsensitiveCompare(const unsigned char* aBegin, const unsigned char* aEnd,
                                     const unsigned char* bBegin, const unsigned char* bEnd) {
    CharacterAttributes<wchar_t> attributes;
    return Utf8StringCompareInternal(aBegin, aEnd, bBegin, bEnd, true, &attributes);
}

int Utf8StringCaseInsensitiveCompare(const unsigned char* a, const unsigned char* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    return Utf8StringCaseInsensitiveCompare(a, EndOf(a), b, EndOf(b));
}

} // namespace osdep
} // namespace crux
} // namespace zv
