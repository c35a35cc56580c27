#pragma once

// Narrow to wide text conversion.
//
// The narrow text is in the encoding the caller names: "carbon" (compared
// exactly) selects the system-encoding converter, the empty name "" the C
// library's locale encoding, any other name is handed to iconv unchanged.
// Unconvertible input becomes "?", one per skipped byte; an encoding iconv
// cannot open throws InvalidLocale, except for an empty input, which is
// never converted. Buffers returned by the allocating forms come from new[]
// and always end in a zero unit; the caller releases them with delete[].

namespace zv {
namespace crux {
namespace osdep {

// Allocates and converts; outBegin is the new buffer and outEnd points at its
// terminating zero.
void AnsiToWide(const char* begin, const char* end, const char* encoding, wchar_t*& outBegin,
                wchar_t*& outEnd);

wchar_t* AnsiToWide(const char* begin, const char* end, const char* encoding);

// Converts the bytes of text before its first zero byte, at most maxLength of
// them (none when maxLength is 0 or negative).
wchar_t* AnsiToWide(const char* text, int maxLength, const char* encoding);

// Wide characters the conversion of [begin, end) may need, without a
// terminator: one per byte, whatever the encoding.
unsigned long GetAnsiToWideRequiredBufferLength(const char* begin, const char* end,
                                                const char* encoding);

// Converts into [out, outEnd); on return outEnd points one past the last
// character written. Returns that count; writes no terminator.
unsigned long AnsiToWideNoAlloc(const char* begin, const char* end, const char* encoding,
                                wchar_t* out, wchar_t*& outEnd);

// Conversion never throws for unconvertible input; this changes nothing and
// returns false.
bool MakeAnsiToWideThrow(bool);

} // namespace osdep
} // namespace crux
} // namespace zv
