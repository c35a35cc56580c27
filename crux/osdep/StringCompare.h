#pragma once

// Ordering of two texts, ignoring letter case or exactly. Every function
// returns a negative value when the first text orders first, 0 when the two
// are equal, and a positive value otherwise. A null pointer given to a
// zero-terminated form is the empty text; ranges are [begin, end).
//
// Case folding uses the C library in the "C" locale, which the program never
// changes, so only the letters a to z are folded. The case-ignoring narrow
// forms read bytes as signed (0x80 to 0xFF order before ASCII); the exact
// narrow forms read them as unsigned (they order after ASCII). When one
// range is a prefix of the other, the range forms return the units left in
// the first minus the units left in the second, and throw OutOfRange when
// that does not fit in an int. No state; every function may run on any
// thread.

#include "crux/osdep/CharacterAttributes.h"

namespace zv {
namespace crux {
namespace osdep {

int StringCaseCompare(const wchar_t* a, const wchar_t* b);
int StringCaseCompare(const char* a, const char* b);
int StringCaseCompare(const wchar_t* aBegin, const wchar_t* aEnd, const wchar_t* bBegin,
                      const wchar_t* bEnd);
int StringCaseCompare(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd);

int StringExactCompare(const wchar_t* a, const wchar_t* b);
int StringExactCompare(const char* a, const char* b);
int StringExactCompare(const wchar_t* aBegin, const wchar_t* aEnd, const wchar_t* bBegin,
                       const wchar_t* bEnd);
int StringExactCompare(const char* aBegin, const char* aEnd, const char* bBegin, const char* bEnd);

// UTF-8 texts compared code point by code point; malformed input throws as
// ConvertNextUtf8Character does. A tail left over is counted in bytes.
int Utf8StringExactCompare(const unsigned char* a, const unsigned char* b);
int Utf8StringExactCompare(const unsigned char* aBegin, const unsigned char* aEnd,
                           const unsigned char* bBegin, const unsigned char* bEnd);
int Utf8StringCaseInsensitiveCompare(const unsigned char* a, const unsigned char* b);
int Utf8StringCaseInsensitiveCompare(const unsigned char* aBegin, const unsigned char* aEnd,
                                     const unsigned char* bBegin, const unsigned char* bEnd);

// Folds both code points with attributes->toUpper when caseInsensitive is
// true (a null attributes then means the default "C" classifier).
int Utf8StringCompareInternal(const unsigned char* aBegin, const unsigned char* aEnd,
                              const unsigned char* bBegin, const unsigned char* bEnd,
                              bool caseInsensitive, CharacterAttributes<wchar_t>* attributes);

} // namespace osdep
} // namespace crux
} // namespace zv
