#pragma once

// Wide to narrow text conversion, the mirror of AnsiToWide: the same
// encoding names, "?" for every wide character the encoding cannot hold,
// InvalidLocale for an encoding iconv cannot open (never for an empty
// input). Allocated buffers come from new[] and end in a zero byte.

namespace zv {
namespace crux {
namespace osdep {

// Allocates and converts; outBegin is the new buffer and outEnd points at its
// terminating zero.
void WideToAnsi(const wchar_t* begin, const wchar_t* end, const char* encoding, char*& outBegin,
                char*& outEnd);

char* WideToAnsi(const wchar_t* begin, const wchar_t* end, const char* encoding);

// Converts the zero-terminated text; null is the empty text.
char* WideToAnsi(const wchar_t* text, const char* encoding);

// Bytes the conversion of [begin, end) may need, without a terminator: for
// "carbon" GetCarbonWideToAnsiRequiredBufferLength, otherwise 4 per
// character.
unsigned long GetWideToAnsiRequiredBufferLength(const wchar_t* begin, const wchar_t* end,
                                                const char* encoding);

// Converts into [out, outEnd); on return outEnd points one past the last
// byte written. Returns that count; writes no terminator.
unsigned long WideToAnsiNoAlloc(const wchar_t* begin, const wchar_t* end, const char* encoding,
                                char* out, char*& outEnd);

// Conversion never throws for unconvertible input; this changes nothing and
// returns false.
bool MakeWideToAnsiThrow(bool);

} // namespace osdep
} // namespace crux
} // namespace zv
