#pragma once

// The wide-to-narrow converter behind the encoding name "carbon" (UTF-8 on
// this platform, through iconv). A buffer that is too small receives the
// whole characters that fit; unconvertible characters become "?".

namespace zv {
namespace crux {
namespace osdep {

// Converts [begin, end) into [out, outEnd); on return outEnd points one past
// the last byte written. Returns that count.
unsigned long CarbonWideToAnsi(const wchar_t* begin, const wchar_t* end, char* out, char*& outEnd);

// The most bytes the conversion of [begin, end) can need: 4 per character,
// the longest UTF-8 form of a Unicode character. The largest unsigned long
// value (-1) when that size cannot be represented.
unsigned long GetCarbonWideToAnsiRequiredBufferLength(const wchar_t* begin, const wchar_t* end);

} // namespace osdep
} // namespace crux
} // namespace zv
